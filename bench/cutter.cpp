// The benchmark's minimal strip cutter: the strips bandix prints, made the
// plainest way. It reads the input once per strip in 64 KiB blocks, finds
// each line with one memchr, and copies each row with CR LF into a 512-byte
// block that it writes with write(2) whenever it is full; each strip ends
// with a form feed. It leaves out all that bandix does beyond that: no
// carriage returns dropped, no Ctrl-Z, no lines cut into 2047-byte pieces, no
// keyboard, no column limit, no check that the input stayed the same. On the
// benchmark's text (lines of at most 230 printable characters) it writes the
// same bytes as bandix.
//
//     cutter WIDTH INPUT OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;
constexpr std::size_t BLOCK_SIZE = 512;
constexpr std::size_t LONGEST_LINE = READ_SIZE;  // a line that spans blocks is gathered here

char input_block[READ_SIZE];
char spanning_line[LONGEST_LINE];
char output_block[BLOCK_SIZE];
std::size_t output_used = 0;
int output_fd = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cutter: %s\n", what);
    std::exit(2);
}

void write_block(std::size_t count) {
    const char* bytes = output_block;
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

void put(const char* bytes, std::size_t count) {
    while (count > 0) {
        std::size_t room = BLOCK_SIZE - output_used;
        std::size_t take = count < room ? count : room;
        std::memcpy(output_block + output_used, bytes, take);
        output_used += take;
        bytes += take;
        count -= take;
        if (output_used == BLOCK_SIZE) {
            write_block(BLOCK_SIZE);
            output_used = 0;
        }
    }
}

// The row of one line (length bytes, its newline included when it has one)
// in the strip [start, start + width); true when the line goes on beyond it.
bool put_row(const char* line, std::size_t length, std::size_t start, std::size_t width) {
    bool has_newline = length > 0 && line[length - 1] == '\n';
    std::size_t text = has_newline ? length - 1 : length;
    if (length <= start) {
        put("\r\n", 2);
    } else if (length > start + width) {
        put(line + start, width);
        put("\r\n", 2);
    } else {
        put(line + start, text - start);
        if (has_newline) {
            put("\r\n", 2);
        }
    }
    return text > start + width;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cutter WIDTH INPUT OUTPUT\n");
        return 2;
    }
    long width_argument = std::strtol(argv[1], nullptr, 10);
    if (width_argument < 1) {
        fail("the width must be at least 1");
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
    for (std::size_t start = 0;; start += width) {
        if (lseek(input_fd, 0, SEEK_SET) != 0) {
            fail("cannot rewind the input");
        }
        bool more_strips = false;
        std::size_t spanning = 0;  // bytes of a line begun in an earlier block
        for (;;) {
            ssize_t got = read(input_fd, input_block, READ_SIZE);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                fail("cannot read the input");
            }
            if (got == 0) {
                break;
            }
            const char* at = input_block;
            const char* end = input_block + got;
            while (at < end) {
                const char* newline = static_cast<const char*>(
                    std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
                const char* line_end = newline != nullptr ? newline + 1 : end;
                auto length = static_cast<std::size_t>(line_end - at);
                if (newline == nullptr || spanning > 0) {
                    if (spanning + length > LONGEST_LINE) {
                        fail("a line is longer than 64 KiB");
                    }
                    std::memcpy(spanning_line + spanning, at, length);
                    spanning += length;
                    if (newline != nullptr) {
                        more_strips |= put_row(spanning_line, spanning, start, width);
                        spanning = 0;
                    }
                } else {
                    more_strips |= put_row(at, length, start, width);
                }
                at = line_end;
            }
        }
        if (spanning > 0) {  // a last line without a newline
            more_strips |= put_row(spanning_line, spanning, start, width);
        }
        put("\f", 1);
        if (!more_strips) {
            break;
        }
    }
    if (output_used > 0) {
        write_block(output_used);
    }
    if (close(output_fd) != 0) {
        fail("cannot close the output");
    }
    close(input_fd);
    return 0;
}
