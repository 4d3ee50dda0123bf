// Finding the lines of a block of text read from the input: one scan of the
// block for its carriage returns and Ctrl-Z, which also maps its newlines
// where the processor has AVX2 (chosen at run time); elsewhere memchr finds
// each of them. Portable: no system call.
#ifndef BANDIX_PLATFORM_LINE_SCAN_H
#define BANDIX_PLATFORM_LINE_SCAN_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t MAP_GROUP = 64;  // bytes of the block per word of the newline map

// A block and what its scan found. Bit i of word w of newlines is set when
// bytes[64 w + i] is a newline, once the scan has mapped them (mapped).
template <std::size_t SIZE>
struct ScannedBlock {
    bool mapped;
    std::uint64_t newlines[SIZE / MAP_GROUP];
    alignas(MAP_GROUP) char bytes[SIZE];
};

// Scans bytes[0, length) and returns the position of the first carriage
// return or Ctrl-Z, or length when there is none; where it can, maps the
// newlines up to the 64 bytes that hold it (the block is scanned again once
// those are dealt with). bytes must have room for zeros up to the next
// multiple of 64 past length.
std::size_t scan_block(char* bytes, std::size_t length, std::uint64_t* newlines, bool* mapped);

// The position of the first newline in bytes[from, to), or to when there is
// none there (from < to).
inline std::size_t find_newline(const char* bytes, const std::uint64_t* newlines, bool mapped,
                                std::size_t from, std::size_t to) {
    if (!mapped) {
        const void* found = std::memchr(bytes + from, '\n', to - from);
        return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                                : to;
    }
    std::size_t word = from / MAP_GROUP;
    std::size_t last_word = (to - 1) / MAP_GROUP;
    std::uint64_t bits = newlines[word] & (~std::uint64_t{0} << (from % MAP_GROUP));
    while (bits == 0) {
        if (word == last_word) {
            return to;
        }
        bits = newlines[++word];
    }
    std::size_t found = word * MAP_GROUP + static_cast<std::size_t>(std::countr_zero(bits));
    return found < to ? found : to;
}

#endif
