#include "platform/write.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "platform/keyboard.h"

namespace {

bool stopping = false;
long long stop_start_ms = 0;

// A device whose driver cannot be polled reports itself writable at once;
// once it refuses bytes after that, it is looked at again this often.
constexpr int UNPOLLABLE_RETRY_MS = 10;

// The signals that stand for keys: their handlers only set flags, which the
// wait looks at with the signals blocked, and ppoll lets them in.
sigset_t key_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGIO);
    return signals;
}

// How the writes of one call wait.
struct Wait {
    long long deadline_ms;
    bool for_output;       // keys are watched, and the stop sets the deadline
    bool watch_terminal;   // cleared when the terminal wakes the wait with no key of ours
    bool output_ready;     // the last wait ended with the output writable
    bool output_unpolled;  // the output said it was writable and then took nothing
};

// How long one ppoll may wait, in milliseconds; -1 for no limit.
long long longest_wait_ms(const Wait* wait, long long now, bool keys) {
    long long wait_ms = wait->deadline_ms == NO_DEADLINE ? -1 : wait->deadline_ms - now;
    if (wait->output_unpolled && (wait_ms < 0 || wait_ms > UNPOLLABLE_RETRY_MS)) {
        wait_ms = UNPOLLABLE_RETRY_MS;
    }
    // Back in the foreground, which no signal tells: the next look at the
    // keys takes the terminal again.
    if (keys && keyboard_to_take_again() && (wait_ms < 0 || wait_ms > KEYBOARD_RETAKE_MS)) {
        wait_ms = KEYBOARD_RETAKE_MS;
    }
    return wait_ms;
}

// Waits until fd may take bytes again, a key or the interrupt signal comes
// (for the output), or the deadline passes; false once it has passed.
bool wait_for(int fd, Wait* wait) {
    if (wait->for_output) {
        if (!stopping && take_abort_key()) {
            begin_stop();
        }
        if (stopping && wait->deadline_ms == NO_DEADLINE) {
            wait->deadline_ms = stop_start_ms + HAND_OVER_MS;
        }
    }
    long long now = monotonic_ms();
    if (wait->deadline_ms != NO_DEADLINE && now >= wait->deadline_ms) {
        errno = ETIMEDOUT;
        return false;
    }
    bool keys = wait->for_output && !stopping;
    // The key signals are let in only inside ppoll, so that one that comes
    // after the look at the keys above still ends the wait.
    sigset_t blocked = key_signals();
    sigset_t outside;
    sigprocmask(SIG_BLOCK, &blocked, &outside);
    if (keys && key_waiting()) {
        sigprocmask(SIG_SETMASK, &outside, nullptr);
        return true;  // it came between the look above and the blocking
    }
    sigset_t inside = outside;
    sigdelset(&inside, SIGINT);
    sigdelset(&inside, SIGIO);
    int terminal = keys && wait->watch_terminal ? keyboard_terminal() : -1;
    pollfd wanted[2] = {{wait->output_unpolled ? -1 : fd, POLLOUT, 0}, {terminal, POLLIN, 0}};
    long long wait_ms = longest_wait_ms(wait, now, keys);
    timespec timeout{static_cast<time_t>(wait_ms / 1000), (wait_ms % 1000) * 1000000};
    int ready = ppoll(wanted, 2, wait_ms < 0 ? nullptr : &timeout, &inside);
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    wait->output_ready = ready > 0 && (wanted[0].revents & POLLOUT) != 0;
    if (ready > 0 && wanted[1].revents != 0 && !key_waiting()) {
        // Keys for another program (the foreground's, once in the background)
        // or a hung-up terminal: the rest of this write leaves it alone.
        wait->watch_terminal = false;
    }
    return true;
}

// The one write loop.
bool write_waiting(int fd, const void* bytes, std::size_t count, Wait* wait) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written > 0) {
            next += written;
            count -= static_cast<std::size_t>(written);
            wait->output_ready = false;
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written == 0 || errno != EAGAIN) {
            return false;
        }
        // Writable by poll, yet nothing taken: the driver's poll says nothing.
        wait->output_unpolled = wait->output_unpolled || wait->output_ready;
        if (!wait_for(fd, wait)) {
            return false;
        }
    }
    return true;
}

}  // namespace

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WriteResult write_output(int fd, const void* bytes, std::size_t count) {
    bool was_stopping = stopping;
    Wait wait{stopping ? stop_start_ms + HAND_OVER_MS : NO_DEADLINE, true, true, false, false};
    if (!write_waiting(fd, bytes, count, &wait)) {
        return WriteResult::failed;
    }
    return stopping && !was_stopping ? WriteResult::stopped : WriteResult::ok;
}

bool write_all(int fd, const void* bytes, std::size_t count, long long deadline_ms) {
    Wait wait{deadline_ms, false, false, false, false};
    return write_waiting(fd, bytes, count, &wait);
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

bool take_abort_key_now() {
    if (!stopping && take_abort_key()) {
        begin_stop();
    }
    return stopping;
}

std::size_t fill_block(WriteBlock* block, const char* bytes, std::size_t length) {
    std::size_t room = WRITE_BLOCK_SIZE - block->used;
    std::size_t take = length < room ? length : room;
    std::memcpy(block->bytes + block->used, bytes, take);
    block->used += take;
    return take;
}
