// A map of the newlines in a block of text, made once per block read, so
// that finding each line's end costs a few instructions instead of a search
// of its own.
#ifndef BANDIX_PLATFORM_TEXT_MAP_H
#define BANDIX_PLATFORM_TEXT_MAP_H

#include <bit>
#include <cstddef>
#include <cstdint>

// Bytes of text per word of the map.
constexpr std::size_t MAP_GROUP = 64;

// Sets bit j of map[i] exactly when bytes[MAP_GROUP * i + j] is a newline,
// for bytes[0, length); map holds a word for every MAP_GROUP bytes begun.
// Returns false, the map then unfinished, when the bytes hold a carriage
// return or a Ctrl-Z (0x1A), which the reader must take out first.
bool map_newlines(const char* bytes, std::size_t length, std::uint64_t* map);

// As map_newlines for bytes known to hold no carriage return or Ctrl-Z (an
// earlier pass over the same text found none): only the newlines are looked
// for.
void map_newlines_only(const char* bytes, std::size_t length, std::uint64_t* map);

// The position of the first newline in [from, to) of the bytes map was made
// of, or to when there is none there; to is at most their length.
inline std::size_t next_newline(const std::uint64_t* map, std::size_t from, std::size_t to) {
    std::size_t word = from / MAP_GROUP;
    std::uint64_t bits = map[word] & (~std::uint64_t{0} << (from % MAP_GROUP));
    while (bits == 0) {
        ++word;
        if (word * MAP_GROUP >= to) {
            return to;
        }
        bits = map[word];
    }
    std::size_t found = word * MAP_GROUP + static_cast<std::size_t>(std::countr_zero(bits));
    return found < to ? found : to;
}

#endif
