// Bytes gathered in a block and handed on a whole block at a time: the
// 512-byte blocks of the output and of a redirected console, and a print
// job's larger ones.
#ifndef BANDIX_PLATFORM_WRITE_BLOCK_H
#define BANDIX_PLATFORM_WRITE_BLOCK_H

#include <cstddef>

constexpr std::size_t WRITE_BLOCK_SIZE = 512;

struct WriteBlock {
    std::size_t used;
    char bytes[WRITE_BLOCK_SIZE];
};

// Copies length bytes into the block of size bytes at block, of which *used
// are filled; each time it is full, hand_on(context) is called, which hands
// it on and empties it. False, with the rest not copied, as soon as hand_on
// returns false.
bool add_through_block(char* block, std::size_t size, std::size_t* used, const char* bytes,
                       std::size_t length, bool (*hand_on)(void* context), void* context);

#endif
