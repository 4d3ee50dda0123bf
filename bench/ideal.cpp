// The benchmark's ideal strip cutter: the strips bandix prints, made with as
// little work per row as the benchmark's author could find, to show what the
// row path could cost at best. Like bench/cutter it reads the input once per
// strip in 64 KiB blocks, gathers the rows with CR LF in 512-byte blocks
// written with write(2), and ends each strip with a form feed; it leaves out
// what the cutter leaves out (carriage returns dropped, Ctrl-Z, lines cut into
// 2047-byte pieces, the keyboard, the column limit, the check that the input
// stayed the same). On the benchmark's text it writes the same bytes as bandix.
// With IDEAL_PLAIN set in its environment it maps the newlines with the plain
// loop even where the processor has AVX2 (to check that loop's bytes).
//
// What makes it ideal: each block read is mapped once, 64 bytes a step with
// AVX2 where the processor has it (a plain loop elsewhere), into a word of
// newline bits per 64 bytes; the lines are then taken from the map one bit at
// a time. A row's length is clamped without a branch, and its bytes are
// copied in as many 32-byte steps as the strip's width needs, whatever the
// row's length, into a block with room past its 512 bytes: a row never needs
// a test of its own but the one whether the block is full.
//
//     ideal WIDTH INPUT OUTPUT
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IDEAL_HAS_AVX2
#endif

namespace {

constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;
constexpr std::size_t GROUP = 64;  // bytes of a block per word of the newline map
constexpr std::size_t LONGEST_LINE = READ_SIZE;
constexpr std::size_t WIDEST_STRIP = 2048;
constexpr std::size_t STEP = 32;  // bytes copied a step
constexpr std::size_t BLOCK_SIZE = 512;
// Room past what a row can take: its copy's steps and the CR LF.
constexpr std::size_t ROW_ROOM = WIDEST_STRIP + STEP + 2;

// A line begun in one block and ended in the next is moved to just before the
// block, so that every line lies whole in memory; a row's copy reads up to a
// strip's width past its line, into the slack after the block.
alignas(GROUP) char input_area[LONGEST_LINE + READ_SIZE + ROW_ROOM];
char* const block = input_area + LONGEST_LINE;
std::uint64_t newlines[READ_SIZE / GROUP];
char output_block[BLOCK_SIZE + ROW_ROOM];
int output_fd = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ideal: %s\n", what);
    std::exit(2);
}

void write_all(const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(output_fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("cannot write the output");
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Writes the block's full 512 bytes (a row wider than a block fills more
// than one) and moves what went past them to its beginning; returns the
// bytes left in it, fewer than 512.
std::size_t flush_full_blocks(std::size_t used) {
    std::size_t written = 0;
    while (used - written >= BLOCK_SIZE) {
        write_all(output_block + written, BLOCK_SIZE);
        written += BLOCK_SIZE;
    }
    std::memmove(output_block, output_block + written, used - written);
    return used - written;
}

void map_newlines_plain(const char* bytes, std::size_t length) {
    for (std::size_t at = 0; at < length; at += GROUP) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < GROUP; ++i) {
            bits |= std::uint64_t{bytes[at + i] == '\n'} << i;
        }
        newlines[at / GROUP] = bits;
    }
}

#ifdef IDEAL_HAS_AVX2
__attribute__((target("avx2"))) void map_newlines_avx2(const char* bytes, std::size_t length) {
    const __m256i newline = _mm256_set1_epi8('\n');
    for (std::size_t at = 0; at < length; at += GROUP) {
        __m256i low;  // the copies compile to two vector loads
        __m256i high;
        std::memcpy(&low, bytes + at, sizeof low);
        std::memcpy(&high, bytes + at + sizeof low, sizeof high);
        auto low_bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)));
        auto high_bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)));
        newlines[at / GROUP] = std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32U;
    }
}
#endif

// Maps the newlines of block[0, length); the bytes up to the next multiple
// of 64 are made zeros first, which are no newlines.
void map_newlines(std::size_t length, bool with_avx2) {
    std::size_t padded = (length + GROUP - 1) / GROUP * GROUP;
    std::memset(block + length, 0, padded - length);
#ifdef IDEAL_HAS_AVX2
    if (with_avx2) {
        map_newlines_avx2(block, padded);
        return;
    }
#endif
    (void)with_avx2;
    map_newlines_plain(block, padded);
}

struct Strip {
    std::size_t start;
    std::size_t width;
    std::size_t steps;  // of STEP bytes, to copy width bytes
    std::size_t used;   // bytes in output_block
    bool more;          // a line goes on past this strip
};

// The row of a line of text bytes (its newline left out) with CR LF.
inline void put_row(Strip* strip, const char* line, std::size_t text) {
    std::size_t from = text < strip->start ? text : strip->start;
    std::size_t rest = text - from;
    std::size_t take = rest < strip->width ? rest : strip->width;
    char* to = output_block + strip->used;
    const char* source = line + from;
    for (std::size_t step = 0; step < strip->steps; ++step) {
        std::memcpy(to + step * STEP, source + step * STEP, STEP);
    }
    std::memcpy(to + take, "\r\n", 2);
    strip->used += take + 2;
    strip->more |= rest > strip->width;
    if (strip->used >= BLOCK_SIZE) {
        strip->used = flush_full_blocks(strip->used);
    }
}

// The row of a last line without a newline: CR LF only when the line ends
// before the strip or goes on past it.
inline void put_last_row(Strip* strip, const char* line, std::size_t text) {
    if (text <= strip->start || text > strip->start + strip->width) {
        put_row(strip, line, text);
        return;
    }
    std::size_t take = text - strip->start;
    std::memcpy(output_block + strip->used, line + strip->start, take);
    strip->used += take;
    if (strip->used >= BLOCK_SIZE) {
        strip->used = flush_full_blocks(strip->used);
    }
}

// One pass over the input: the rows of one strip and its form feed. The
// strip's fields are worked on in a copy of its own, which stays in registers.
void cut_strip(int input_fd, Strip* strip_out, bool with_avx2) {
    Strip copy = *strip_out;
    Strip* strip = &copy;
    if (lseek(input_fd, 0, SEEK_SET) != 0) {
        fail("cannot rewind the input");
    }
    const char* line = block;  // the first byte of the line being read
    for (;;) {
        ssize_t got = read(input_fd, block, READ_SIZE);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read the input");
        }
        if (got == 0) {
            break;
        }
        auto length = static_cast<std::size_t>(got);
        map_newlines(length, with_avx2);
        std::size_t words = (length + GROUP - 1) / GROUP;
        for (std::size_t word = 0; word < words; ++word) {
            std::uint64_t bits = newlines[word];
            while (bits != 0) {
                const char* newline =
                    block + word * GROUP + static_cast<std::size_t>(std::countr_zero(bits));
                bits &= bits - 1;
                put_row(strip, line, static_cast<std::size_t>(newline - line));
                line = newline + 1;
            }
        }
        // The start of a line that the next block ends goes just before it.
        auto begun = static_cast<std::size_t>(block + length - line);
        if (begun > LONGEST_LINE) {
            fail("a line is longer than 64 KiB");
        }
        std::memmove(block - begun, line, begun);
        line = block - begun;
    }
    if (line < block) {
        put_last_row(strip, line, static_cast<std::size_t>(block - line));
    }
    output_block[strip->used++] = '\f';
    if (strip->used >= BLOCK_SIZE) {
        strip->used = flush_full_blocks(strip->used);
    }
    *strip_out = copy;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ideal WIDTH INPUT OUTPUT\n");
        return 2;
    }
    long width_argument = std::strtol(argv[1], nullptr, 10);
    if (width_argument < 1 || static_cast<std::size_t>(width_argument) > WIDEST_STRIP) {
        fail("the width must be 1 to 2048");
    }
    auto width = static_cast<std::size_t>(width_argument);
    int input_fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (input_fd < 0) {
        fail("cannot open the input");
    }
    output_fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output_fd < 0) {
        fail("cannot open the output");
    }
#ifdef IDEAL_HAS_AVX2
    bool with_avx2 = __builtin_cpu_supports("avx2") != 0 && std::getenv("IDEAL_PLAIN") == nullptr;
#else
    bool with_avx2 = false;
#endif
    Strip strip{0, width, (width + STEP - 1) / STEP, 0, true};
    for (; strip.more; strip.start += width) {
        strip.more = false;
        cut_strip(input_fd, &strip, with_avx2);
    }
    if (strip.used > 0) {
        write_all(output_block, strip.used);
    }
    if (close(output_fd) != 0) {
        fail("cannot close the output");
    }
    close(input_fd);
    return 0;
}
