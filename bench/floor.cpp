// The floor of the benchmark: the bytes of a finished output file, already in
// memory, written to a new file in 512-byte blocks and nothing else. It prints
// the seconds taken from opening the file to closing it, then the user and
// system processor seconds of that span.
//
//     floor SOURCE DESTINATION
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::size_t BLOCK_SIZE = 512;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor SOURCE DESTINATION\n");
        return 2;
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
    std::printf("%.6f %.6f %.6f\n", elapsed, seconds(after.ru_utime) - seconds(before.ru_utime),
                seconds(after.ru_stime) - seconds(before.ru_stime));
    return 0;
}
