#include "platform/output_write.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/write_until.h"

namespace {

bool stopping = false;
long long stop_start_ms = 0;

void make_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

}  // namespace

bool write_output(int fd, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    // From here on a key or SIGINT makes fd non-blocking, so a write that
    // would wait returns at once, even one that begins just after the signal,
    // and the keys are looked at before the write waits again.
    give_way_to_keys(fd);
    while (count > 0 && !stopping) {
        ssize_t written = write(fd, next, count);
        int error = errno;
        if (written > 0) {
            next += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0 || (error != EINTR && error != EAGAIN)) {
            give_way_to_keys(-1);
            return false;
        }
        if (error == EAGAIN) {
            // Blocking again before the keys are looked at: a key that comes
            // after the look makes it non-blocking once more.
            make_blocking(fd);
        }
        if (take_abort_key()) {
            begin_stop();
        }
    }
    give_way_to_keys(-1);
    return count == 0 || write_until(fd, next, count, stop_start_ms + HAND_OVER_MS);
}

void begin_stop() {
    if (!stopping) {
        stopping = true;
        stop_start_ms = monotonic_ms();
    }
}

bool stop_begun() {
    return stopping;
}

long long stop_began_at() {
    return stop_start_ms;
}
