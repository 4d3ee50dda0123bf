#include "platform/write_until.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool write_until(int fd, const void* bytes, std::size_t count, long long deadline_ms) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;  // a blocking write could wait past the deadline
    }
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written > 0) {
            next += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written == 0 || errno != EAGAIN) {
            return false;
        }
        long long left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            return false;
        }
        // Woken when the descriptor takes bytes again, by a signal, or at the
        // deadline; the loop finds out which.
        pollfd wanted{fd, POLLOUT, 0};
        poll(&wanted, 1, static_cast<int>(left));
    }
    return true;
}
