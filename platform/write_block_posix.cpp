/*
 * Gathers small writes into whole blocks; a shorter rest stays until flush_block is called.
 */
#include "platform/write_block.h"

#include <cstring>

bool add_to_block(WriteBlock* block, const char* bytes, std::size_t length) {
    while (length > 0) {
        std::size_t room = WRITE_BLOCK_SIZE - block->used;
        // With 500 used and length 20, 12 go now and 8 after the flush.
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
    // Emptied before the write, so a failed one drops these bytes.
    block->used = 0;
    return used == 0 || block->write(block->fd, block->bytes, used);
}
