// Bytes gathered and written 512 at a time: the buffering of an output file,
// of the printer and of a redirected console.
#ifndef BANDIX_PLATFORM_WRITE_BLOCK_H
#define BANDIX_PLATFORM_WRITE_BLOCK_H

#include <cstddef>

constexpr std::size_t WRITE_BLOCK_SIZE = 512;

// How a full block is written out: all count bytes to fd, or false.
using BlockWriter = bool (*)(int fd, const void* bytes, std::size_t count);

struct WriteBlock {
    int fd;
    // write_all for the console; for the run's output, a write that gives way
    // to an abort key (output_write.h), or the printer's job.
    BlockWriter write;
    std::size_t used;
    char bytes[WRITE_BLOCK_SIZE];
};

// Adds length bytes, writing the block out each time it fills. False as soon
// as a write fails; the rest of the bytes are then not added.
bool add_to_block(WriteBlock* block, const char* bytes, std::size_t length);

// Writes out what the block holds, which is then empty; false when the write
// failed.
bool flush_block(WriteBlock* block);

#endif
