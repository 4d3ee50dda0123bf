#include "platform/line_scan.h"

// BANDIX_MEMCHR_SCAN builds the memchr scan alone: the tests run the same
// cases against it on any processor.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(BANDIX_MEMCHR_SCAN)
#include <immintrin.h>
#define BANDIX_HAS_AVX2_SCAN
#endif

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z

// The memchr scan: one memchr for each of the two.
std::size_t scan_with_memchr(const char* bytes, std::size_t length) {
    std::size_t special = length;
    const char wanted[] = {CARRIAGE_RETURN, END_OF_TEXT};
    for (char byte : wanted) {
        const void* found = std::memchr(bytes, byte, special);
        if (found != nullptr) {
            special = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        }
    }
    return special;
}

#ifdef BANDIX_HAS_AVX2_SCAN
// The AVX2 scan, 64 bytes a step; bytes holds zeros from length to the next
// multiple of 64.
__attribute__((target("avx2"))) std::uint64_t mask_of(__m256i low, __m256i high, char wanted) {
    const __m256i pattern = _mm256_set1_epi8(wanted);
    auto low_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, pattern)));
    auto high_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, pattern)));
    return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32U;
}

__attribute__((target("avx2"))) std::size_t scan_with_avx2(const char* bytes, std::size_t length,
                                                           std::uint64_t* newlines) {
    const __m256i carriage_return = _mm256_set1_epi8(CARRIAGE_RETURN);
    const __m256i end_of_text = _mm256_set1_epi8(END_OF_TEXT);
    for (std::size_t at = 0; at < length; at += MAP_GROUP) {
        __m256i low;  // the copies compile to two vector loads
        __m256i high;
        std::memcpy(&low, bytes + at, sizeof low);
        std::memcpy(&high, bytes + at + sizeof low, sizeof high);
        newlines[at / MAP_GROUP] = mask_of(low, high, '\n');
        __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(low, carriage_return),
                                                          _mm256_cmpeq_epi8(low, end_of_text)),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(high, carriage_return),
                                                          _mm256_cmpeq_epi8(high, end_of_text)));
        if (_mm256_testz_si256(special, special) == 0) {
            std::uint64_t found =
                mask_of(low, high, CARRIAGE_RETURN) | mask_of(low, high, END_OF_TEXT);
            return at + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return length;
}
#endif

}  // namespace

// NOLINTNEXTLINE(readability-non-const-parameter): the AVX2 scan writes the map
std::size_t scan_block(char* bytes, std::size_t length, std::uint64_t* newlines, bool* mapped) {
#ifdef BANDIX_HAS_AVX2_SCAN
    // __builtin_cpu_supports reads what the runtime noted at startup.
    *mapped = __builtin_cpu_supports("avx2") != 0;
    if (*mapped) {
        // The zeros it reads past the end: no newline, carriage return or Ctrl-Z.
        std::size_t padded = (length + MAP_GROUP - 1) / MAP_GROUP * MAP_GROUP;
        std::memset(bytes + length, 0, padded - length);
        return scan_with_avx2(bytes, length, newlines);
    }
#endif
    (void)newlines;
    *mapped = false;
    return scan_with_memchr(bytes, length);
}
