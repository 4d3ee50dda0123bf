/*
 * Turns each raw block into text without carriage returns or anything from a Ctrl-Z on, then
 * copies lines out of it. settle_block must run before lines are taken from a block, since it sets
 * the read position, the end and the newline map that copy_line goes by. A line may span blocks,
 * so copy_line calls back for more whenever next reaches end.
 */
#include "platform/text_block.h"

#include <cstring>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z

// Removes the carriage returns from bytes[from, length), the first of them
// at from, and returns the new length.
std::size_t drop_carriage_returns(char* bytes, std::size_t from, std::size_t length) {
    // Compacts in place, the write position never passing the read position: "a\rb\r\n" from 1
    // becomes "ab\n", length 3.
    char* kept_end = bytes + from;
    const char* end = bytes + length;
    for (const char* at = bytes + from; at < end; ++at) {
        if (*at != CARRIAGE_RETURN) {
            *kept_end++ = *at;
        }
    }
    return static_cast<std::size_t>(kept_end - bytes);
}

// The position of the first carriage return or Ctrl-Z in bytes[0, length),
// or length when there is none.
std::size_t find_special(const char* bytes, std::size_t length) {
    std::size_t special = length;
    const char wanted[] = {CARRIAGE_RETURN, END_OF_TEXT};
    for (char byte : wanted) {
        // The second search covers only what precedes the first hit: a carriage return at 10
        // leaves bytes 0 to 9 to search for a Ctrl-Z.
        const void* found = std::memchr(bytes, byte, special);
        if (found != nullptr) {
            special = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        }
    }
    return special;
}

}  // namespace

std::size_t settle_block(TextBlock* block, std::size_t length, bool* text_ended) {
    char* bytes = block->bytes;
    if (block->known_plain) {
        map_newlines_only(bytes, length, block->newlines);
    } else if (!map_newlines(bytes, length, block->newlines)) {
        // The map is unfinished here, and dropping bytes shifts the newlines, so it is made again
        // below.
        block->special_found = true;
        std::size_t special = find_special(bytes, length);
        const void* stop = std::memchr(bytes + special, END_OF_TEXT, length - special);
        if (stop != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(stop) - bytes);
            *text_ended = true;
        }
        length = drop_carriage_returns(bytes, special, length);
        map_newlines(bytes, length, block->newlines);  // none of them left
    }
    block->next = 0;
    block->end = length;
    return length;
}

std::size_t copy_line(TextBlock* block, char* buffer, std::size_t limit,
                      bool (*read_next)(void* context), void* context) {
    std::size_t stored = 0;
    while (stored < limit) {
        // A block that settled to nothing adds no bytes, and the next turn reads another.
        if (block->next == block->end && !read_next(context)) {
            break;
        }
        std::size_t available = block->end - block->next;
        std::size_t wanted = limit - stored;
        if (available > wanted) {
            available = wanted;
        }
        std::size_t to = block->next + available;
        std::size_t newline = next_newline(block->newlines, block->next, to);
        std::size_t take = newline < to ? newline + 1 - block->next : available;
        std::memcpy(buffer + stored, block->bytes + block->next, take);
        stored += take;
        block->next += take;
        if (newline < to) {
            break;
        }
    }
    // buffer must hold limit + 1 bytes, as the NUL may follow a full copy.
    buffer[stored] = '\0';
    return stored;
}
