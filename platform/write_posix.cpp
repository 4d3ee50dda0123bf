#include "platform/write_posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/keyboard_posix.h"
#include "platform/stop.h"

namespace {

// A device whose driver cannot be polled reports itself writable at once;
// once it refuses bytes after that, it is looked at again this often.
constexpr int UNPOLLABLE_RETRY_MS = 10;

// What the output held for its reader at the last look while a row is
// finished, -1: unknown.
int last_queued = -1;

// The bytes that fd, the output, holds for its reader: a terminal's output
// queue, or what a pipe holds; -1 when it cannot tell. A pipe makes room a
// whole page at a time, so its reader's progress shows only here.
int bytes_queued(int fd) {
    int count = 0;
    if (ioctl(fd, TIOCOUTQ, &count) == 0 || ioctl(fd, FIONREAD, &count) == 0) {
        return count;
    }
    return -1;
}

// Notes the output's progress while a row is finished: bytes it took, or
// fewer bytes held for its reader than at the last look.
void note_progress(int fd, bool took_bytes) {
    int queued = bytes_queued(fd);
    if (took_bytes || (queued >= 0 && last_queued >= 0 && queued < last_queued)) {
        note_row_progress(monotonic_ms());
    }
    last_queued = queued;
}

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
    long long deadline_ms = NO_DEADLINE;
    bool watch_keys = false;       // keys are watched, and the stop sets the deadline
    bool for_output = false;       // the output's row is finished after the deadline
    bool watch_terminal = false;   // cleared when the terminal wakes the wait with no key of ours
    bool output_ready = false;     // the last wait ended with the output writable
    bool output_unpolled = false;  // the output said it was writable and then took nothing
    bool by_send = false;          // fd is a socket, sent to without waiting in the send
};

// How long one ppoll may wait, until at the latest, in milliseconds; -1 for
// no limit.
long long longest_wait_ms(const Wait* wait, long long until, long long now, bool keys) {
    long long wait_ms = until == NO_DEADLINE ? -1 : until - now;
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
    if (wait->watch_keys && stop_asked() && wait->deadline_ms == NO_DEADLINE) {
        wait->deadline_ms = hand_over_deadline();
    }
    long long now = monotonic_ms();
    long long until = wait->deadline_ms;
    if (until != NO_DEADLINE && now >= until) {
        bool was_finishing = finishing_row();
        if (!wait->for_output || !row_time_left(now, &until)) {
            errno = ETIMEDOUT;
            return false;
        }
        if (!was_finishing) {
            last_queued = bytes_queued(fd);
        }
    }
    bool keys = wait->watch_keys && !stop_begun();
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
    long long wait_ms = longest_wait_ms(wait, until, now, keys);
    timespec timeout{static_cast<time_t>(wait_ms / 1000), (wait_ms % 1000) * 1000000};
    int ready = ppoll(wanted, 2, wait_ms < 0 ? nullptr : &timeout, &inside);
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    wait->output_ready = ready > 0 && (wanted[0].revents & POLLOUT) != 0;
    if (ready > 0 && wanted[1].revents != 0 && !key_waiting()) {
        // Keys for another program (the foreground's, once in the background)
        // or a hung-up terminal: the rest of this write leaves it alone.
        wait->watch_terminal = false;
    }
    if (wait->for_output && finishing_row()) {
        note_progress(fd, false);
    }
    return true;
}

// Writes what of the count bytes at next fd is offered now: all of them,
// or while a row is finished the rest of that row alone. -1 with errno
// ETIMEDOUT when that row is whole already: the rest is given up.
ssize_t write_offered(int fd, const char* next, std::size_t count, const Wait* wait) {
    std::size_t offer = wait->for_output ? bytes_offered(next, count) : count;
    if (offer == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    ssize_t written = wait->by_send ? send(fd, next, offer, MSG_DONTWAIT) : write(fd, next, offer);
    if (written > 0 && wait->for_output) {
        note_output_took(next, static_cast<std::size_t>(written));
        if (finishing_row()) {
            note_progress(fd, true);
        }
    }
    return written;
}

// The one write loop.
bool write_waiting(int fd, const void* bytes, std::size_t count, Wait* wait) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write_offered(fd, next, count, wait);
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

WriteResult write_output(int fd, const void* bytes, std::size_t count) {
    bool was_stopping = stop_begun();
    Wait wait{.deadline_ms = hand_over_deadline(),
              .watch_keys = true,
              .for_output = true,
              .watch_terminal = true};
    if (!write_waiting(fd, bytes, count, &wait)) {
        return WriteResult::failed;
    }
    return stop_begun() && !was_stopping ? WriteResult::stopped : WriteResult::ok;
}

bool write_all(int fd, const void* bytes, std::size_t count, long long deadline_ms) {
    Wait wait{.deadline_ms = deadline_ms};
    return write_waiting(fd, bytes, count, &wait);
}

bool write_console(int fd, const void* bytes, std::size_t count, bool by_send) {
    Wait wait{.deadline_ms = hand_over_deadline(),
              .watch_keys = true,
              .watch_terminal = true,
              .by_send = by_send};
    return write_waiting(fd, bytes, count, &wait);
}
