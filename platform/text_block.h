// The input's text a block at a time, the same on every system: each block
// read is cut at a Ctrl-Z, rid of its carriage returns and its newlines
// mapped once (text_map.h), and lines are then taken from it. The twins of
// input.h only read the blocks.
#ifndef BANDIX_PLATFORM_TEXT_BLOCK_H
#define BANDIX_PLATFORM_TEXT_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "platform/text_map.h"

constexpr std::size_t READ_BLOCK_SIZE = std::size_t{64} * 1024;

struct TextBlock {
    std::size_t next = 0;  // first unread byte of bytes
    std::size_t end = 0;
    // A carriage return or a Ctrl-Z was found in this pass's text so far.
    bool special_found = false;
    // An earlier pass read the whole text and found neither: the text is the
    // same on every pass (the input is looked at after each), so the blocks
    // are only mapped.
    bool known_plain = false;
    std::uint64_t newlines[READ_BLOCK_SIZE / MAP_GROUP]{};  // the map of bytes[0, end)
    char bytes[READ_BLOCK_SIZE]{};
};

// Makes the length bytes just read into block->bytes its text: cut at a
// Ctrl-Z (*text_ended is then set), carriage returns dropped, newlines
// mapped. Returns how many bytes of text are left; the read position is at
// their start.
std::size_t settle_block(TextBlock* block, std::size_t length, bool* text_ended);

// Forgets the block's text and what passes over it found: for a new input.
inline void start_text(TextBlock* block) {
    block->known_plain = false;
    block->special_found = false;
    block->next = 0;
    block->end = 0;
}

// Forgets the block's text, for a pass from the input's beginning;
// pass_read_whole tells that the pass before read the text to its end.
inline void empty_block(TextBlock* block, bool pass_read_whole) {
    block->known_plain = block->known_plain || (pass_read_whole && !block->special_found);
    block->special_found = false;
    block->next = 0;
    block->end = 0;
}

// Copies the line at the read position into buffer, at most limit bytes with
// its newline, reading on through as many blocks as it spans: whenever the
// block is used up, read_next(context) reads the next one, false when there
// is none. Ends the copy with a NUL and returns its length.
std::size_t copy_line(TextBlock* block, char* buffer, std::size_t limit,
                      bool (*read_next)(void* context), void* context);

// read_line of input.h on the block: the next line, at most size - 1 bytes
// with its newline, left where it lies in the block when it lies whole in it,
// else copied into buffer by copy_line. -1 once *failed (a read failed).
inline int read_text_line(TextBlock* block, const bool* failed, char* buffer, int size,
                          const char** line, bool (*read_next)(void* context), void* context) {
    auto limit = static_cast<std::size_t>(size - 1);
    std::size_t available = block->end - block->next;
    if (available > 0 && limit > 0 && !*failed) {
        std::size_t to = block->next + (available < limit ? available : limit);
        std::size_t newline = next_newline(block->newlines, block->next, to);
        if (newline < to) {
            std::size_t length = newline + 1 - block->next;
            *line = block->bytes + block->next;
            block->next += length;
            return static_cast<int>(length);
        }
    }
    *line = buffer;
    std::size_t stored = copy_line(block, buffer, limit, read_next, context);
    return *failed ? -1 : static_cast<int>(stored);
}

#endif
