// Bytes gathered in front of a file descriptor, or of the printer's job, and
// written 512 at a time: the buffering of an output file, of the printer and
// of a redirected console.
#ifndef BANDIX_PLATFORM_WRITE_BLOCK_H
#define BANDIX_PLATFORM_WRITE_BLOCK_H

#include <cstddef>

constexpr std::size_t WRITE_BLOCK_SIZE = 512;

// The fd of a block whose bytes go to the printer's open job (printer.h).
constexpr int PRINTER_JOB = -2;

struct WriteBlock {
    int fd;  // or PRINTER_JOB
    // The run's output, whose writes give way to an abort key
    // (output_write.h); the console's do not.
    bool is_output;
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
