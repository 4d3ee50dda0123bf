// The floor of the benchmark: the bytes of a finished output file, already in
// memory, written to a new file in 512-byte blocks and nothing else. It prints
// the seconds taken from opening the file to closing it, then the user and
// system processor seconds of that span.
//
// Given an input and a number of passes, it also reads the input that many
// times in 64 KiB blocks within the span, before the writing, and finds every
// line in it with one memchr: the reading and line finding of a program that
// reads its input once per strip, with no cutting of rows.
//
//     floor SOURCE DESTINATION [INPUT PASSES]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::size_t BLOCK_SIZE = 512;
constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;

char input_block[READ_SIZE];

double now_seconds() {
    timespec moment{};
    clock_gettime(CLOCK_MONOTONIC, &moment);
    return static_cast<double>(moment.tv_sec) + static_cast<double>(moment.tv_nsec) * 1e-9;
}

double seconds(const timeval& span) {
    return static_cast<double>(span.tv_sec) + static_cast<double>(span.tv_usec) * 1e-6;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads the file at fd from its start to its end, finding each line end with
// one memchr; returns the number of newlines, or -1 when a read fails.
long read_lines(int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    long newlines = 0;
    for (;;) {
        ssize_t got = read(fd, input_block, READ_SIZE);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? newlines : -1;
        }
        const char* end = input_block + got;
        for (const char* at = input_block; at < end; ++at) {
            at =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (at == nullptr) {
                break;
            }
            ++newlines;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: floor SOURCE DESTINATION [INPUT PASSES]\n");
        return 2;
    }
    int input_fd = -1;
    long passes = 0;
    if (argc == 5) {
        input_fd = open(argv[3], O_RDONLY | O_CLOEXEC);
        passes = std::strtol(argv[4], nullptr, 10);
        if (input_fd < 0 || passes < 1) {
            std::fprintf(stderr, "floor: cannot read %s %s times\n", argv[3], argv[4]);
            return 2;
        }
    }
    std::ifstream source(argv[1], std::ios::binary);
    if (!source) {
        std::fprintf(stderr, "floor: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(source)),
                            std::istreambuf_iterator<char>());

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    double started = now_seconds();
    long newlines = 0;
    for (long pass = 0; pass < passes; ++pass) {
        long found = read_lines(input_fd);
        if (found < 0) {
            std::fprintf(stderr, "floor: cannot read %s\n", argv[3]);
            return 2;
        }
        newlines += found;
    }
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "floor: cannot open %s\n", argv[2]);
        return 2;
    }
    for (std::size_t done = 0; done < bytes.size(); done += BLOCK_SIZE) {
        std::size_t count = bytes.size() - done < BLOCK_SIZE ? bytes.size() - done : BLOCK_SIZE;
        if (!write_all(fd, bytes.data() + done, count)) {
            std::fprintf(stderr, "floor: cannot write %s\n", argv[2]);
            return 2;
        }
    }
    if (close(fd) != 0) {
        std::fprintf(stderr, "floor: cannot close %s\n", argv[2]);
        return 2;
    }
    double elapsed = now_seconds() - started;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (passes > 0 && newlines == 0) {
        std::fprintf(stderr, "floor: no line in %s\n", argv[3]);
        return 2;
    }
    std::printf("%.6f %.6f %.6f\n", elapsed, seconds(after.ru_utime) - seconds(before.ru_utime),
                seconds(after.ru_stime) - seconds(before.ru_stime));
    return 0;
}
