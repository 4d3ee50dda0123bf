#include "platform/write.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/keyboard.h"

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
            errno = ETIMEDOUT;
            return false;
        }
        // Woken when the descriptor takes bytes again, by a signal, or at the
        // deadline; the loop finds out which.
        pollfd wanted{fd, POLLOUT, 0};
        poll(&wanted, 1, static_cast<int>(left));
    }
    return true;
}

bool write_all(int fd, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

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

bool add_to_block(WriteBlock* block, const char* bytes, std::size_t length) {
    while (length > 0) {
        std::size_t room = WRITE_BLOCK_SIZE - block->used;
        std::size_t take = length < room ? length : room;
        std::memcpy(block->bytes + block->used, bytes, take);
        block->used += take;
        bytes += take;
        length -= take;
        if (block->used == WRITE_BLOCK_SIZE && !flush_block(block)) {
            return false;
        }
    }
    return true;
}

bool flush_block(WriteBlock* block) {
    std::size_t used = block->used;
    block->used = 0;
    return used == 0 || block->write(block->fd, block->bytes, used);
}
