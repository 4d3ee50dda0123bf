#include "platform/write_block.h"

#include <cstring>

#include "platform/output_write.h"
#include "platform/printer.h"
#include "platform/write_all.h"

bool add_to_block(WriteBlock* block, const char* bytes, std::size_t length) {
    while (length > 0) {
        std::size_t room = WRITE_BLOCK_SIZE - block->used;
        std::size_t take = length < room ? length : room;
        std::memcpy(block->bytes + block->used, bytes, take);
        block->used += take;
        bytes += take;
        length -= take;
        if (block->used == WRITE_BLOCK_SIZE && !flush_block(block)) {
            return false;
        }
    }
    return true;
}

bool flush_block(WriteBlock* block) {
    std::size_t used = block->used;
    block->used = 0;
    if (used == 0) {
        return true;
    }
    if (block->fd == PRINTER_JOB) {
        return write_printer(block->bytes, used);
    }
    if (block->is_output) {
        return write_output(block->fd, block->bytes, used);
    }
    return write_all(block->fd, block->bytes, used);
}
