#include "platform/text_map.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr char NEWLINE = '\n';
constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)

// On x86-64 the map is made 64 bytes a step with vector compares: AVX2 where
// the processor has it, SSE2 (which every x86-64 has) elsewhere. The text's
// carriage returns and Ctrl-Zs are looked for in the same step.

namespace {

// The map of bytes[from, length) a byte at a time, from a multiple of
// MAP_GROUP: the end of a block that fills no whole group.
template <bool LOOK_FOR_SPECIALS>
bool map_bytewise(const char* bytes, std::size_t from, std::size_t length, std::uint64_t* map) {
    for (std::size_t group = from; group < length; group += MAP_GROUP) {
        std::size_t end = length - group < MAP_GROUP ? length : group + MAP_GROUP;
        std::uint64_t bits = 0;
        for (std::size_t at = group; at < end; ++at) {
            if (LOOK_FOR_SPECIALS && (bytes[at] == CARRIAGE_RETURN || bytes[at] == END_OF_TEXT)) {
                return false;
            }
            bits |= std::uint64_t{bytes[at] == NEWLINE} << (at - group);
        }
        map[group / MAP_GROUP] = bits;
    }
    return true;
}

// Maps the whole groups of bytes[0, length); false at a carriage return or
// a Ctrl-Z.
// The two work alike: LOOK_FOR_SPECIALS also tells whether the groups hold
// a carriage return or a Ctrl-Z (false when they do); without it the map is
// all they make, and they return true.
template <bool LOOK_FOR_SPECIALS>
[[gnu::target("avx2")]] bool map_groups_avx2(const char* bytes, std::size_t length,
                                             std::uint64_t* map) {
    const __m256i newline = _mm256_set1_epi8(NEWLINE);
    const __m256i carriage_return = _mm256_set1_epi8(CARRIAGE_RETURN);
    const __m256i end_of_text = _mm256_set1_epi8(END_OF_TEXT);
    __m256i special = _mm256_setzero_si256();
    for (std::size_t group = 0; group + MAP_GROUP <= length; group += MAP_GROUP) {
        __m256i low;  // the copies compile to two vector loads
        __m256i high;
        std::memcpy(&low, bytes + group, sizeof low);
        std::memcpy(&high, bytes + group + sizeof low, sizeof high);
        if (LOOK_FOR_SPECIALS) {
            special =
                _mm256_or_si256(special, _mm256_or_si256(_mm256_cmpeq_epi8(low, carriage_return),
                                                         _mm256_cmpeq_epi8(low, end_of_text)));
            special =
                _mm256_or_si256(special, _mm256_or_si256(_mm256_cmpeq_epi8(high, carriage_return),
                                                         _mm256_cmpeq_epi8(high, end_of_text)));
        }
        auto low_bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)));
        auto high_bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)));
        map[group / MAP_GROUP] = std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32U;
    }
    return _mm256_testz_si256(special, special) != 0;
}

template <bool LOOK_FOR_SPECIALS>
bool map_groups_sse2(const char* bytes, std::size_t length, std::uint64_t* map) {
    const __m128i newline = _mm_set1_epi8(NEWLINE);
    const __m128i carriage_return = _mm_set1_epi8(CARRIAGE_RETURN);
    const __m128i end_of_text = _mm_set1_epi8(END_OF_TEXT);
    constexpr std::size_t STEP = sizeof(__m128i);
    __m128i special = _mm_setzero_si128();
    for (std::size_t group = 0; group + MAP_GROUP <= length; group += MAP_GROUP) {
        std::uint64_t bits = 0;
        for (std::size_t part = 0; part < MAP_GROUP; part += STEP) {
            __m128i chunk;
            std::memcpy(&chunk, bytes + group + part, sizeof chunk);
            if (LOOK_FOR_SPECIALS) {
                special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(chunk, carriage_return),
                                                             _mm_cmpeq_epi8(chunk, end_of_text)));
            }
            auto found =
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline)));
            bits |= std::uint64_t{found} << part;
        }
        map[group / MAP_GROUP] = bits;
    }
    return _mm_movemask_epi8(special) == 0;
}

}  // namespace

bool map_newlines(const char* bytes, std::size_t length, std::uint64_t* map) {
    // Asked for every block: a load of what the C runtime found at start
    // (a cached answer would need a guarded static, and with it libstdc++).
    bool plain = __builtin_cpu_supports("avx2") != 0 ? map_groups_avx2<true>(bytes, length, map)
                                                     : map_groups_sse2<true>(bytes, length, map);
    return plain && map_bytewise<true>(bytes, length - length % MAP_GROUP, length, map);
}

void map_newlines_only(const char* bytes, std::size_t length, std::uint64_t* map) {
    if (__builtin_cpu_supports("avx2") != 0) {
        map_groups_avx2<false>(bytes, length, map);
    } else {
        map_groups_sse2<false>(bytes, length, map);
    }
    map_bytewise<false>(bytes, length - length % MAP_GROUP, length, map);
}

#else

// Elsewhere the C library's memchr, which each system tunes, finds the
// newlines for the map.
bool map_newlines(const char* bytes, std::size_t length, std::uint64_t* map) {
    if (std::memchr(bytes, CARRIAGE_RETURN, length) != nullptr ||
        std::memchr(bytes, END_OF_TEXT, length) != nullptr) {
        return false;
    }
    map_newlines_only(bytes, length, map);
    return true;
}

void map_newlines_only(const char* bytes, std::size_t length, std::uint64_t* map) {
    std::memset(map, 0, (length + MAP_GROUP - 1) / MAP_GROUP * sizeof *map);
    const char* end = bytes + length;
    for (const char* at = bytes; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, NEWLINE, static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
            break;
        }
        auto position = static_cast<std::size_t>(at - bytes);
        map[position / MAP_GROUP] |= std::uint64_t{1} << (position % MAP_GROUP);
    }
}

#endif
