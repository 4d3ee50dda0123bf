// A job cut short by a signal never prints part of its document: until the
// server holds the whole document, an ending signal (SIGTERM, SIGHUP, a
// crash's SIGSEGV ...) cancels the job before the program ends by it.
//
// The handler may interrupt libcups anywhere, so it uses nothing of it: the
// Cancel-Job request is written out in full when the job is created, and the
// handler sends it on a socket of its own to the address the job's
// connection reached, with system calls that are safe in a handler, giving
// the server CANCEL_MS to take it. Then the signal's previous action (the
// default, or another handler) takes place.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/cups_queue.h"
#include "platform/keyboard_posix.h"
#include "platform/signals_posix.h"

namespace cups_queue {

namespace {

constexpr long long CANCEL_MS = 1000;

// SIGRTMAX is not a constant; 64 covers it on Linux.
constexpr int MOST_SIGNALS = 65;
struct sigaction previous_actions[MOST_SIGNALS];
bool handled[MOST_SIGNALS];

// The cancel, ready to send: the whole HTTP request, and where to.
char cancel_request[4096];
std::size_t cancel_length = 0;
sockaddr_storage server_address;
socklen_t server_address_length = 0;
volatile sig_atomic_t armed = 0;

// The socket calls take an address of any family as a sockaddr.
sockaddr* server_address_as_sockaddr() {
    void* address = &server_address;
    return static_cast<sockaddr*>(address);
}

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for events on fd until deadline_ms; false when they did not come.
bool wait_for(int fd, short events, long long deadline_ms) {
    for (;;) {
        long long left = deadline_ms - now_ms();
        if (left <= 0) {
            return false;
        }
        pollfd wanted{fd, events, 0};
        int ready = poll(&wanted, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Sends the cancel and waits for the first bytes of its answer (the server
// answers once it has cancelled the job), until deadline_ms.
void send_cancel(long long deadline_ms) {
    int fd = socket(server_address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    bool connected = connect(fd, server_address_as_sockaddr(), server_address_length) == 0 ||
                     (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline_ms));
    std::size_t sent = 0;
    while (connected && sent < cancel_length) {
        ssize_t written = send(fd, cancel_request + sent, cancel_length - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EINTR &&
                   (errno != EAGAIN || !wait_for(fd, POLLOUT, deadline_ms))) {
            connected = false;
        }
    }
    if (connected) {
        char answer[64];
        while (wait_for(fd, POLLIN, deadline_ms) && read(fd, answer, sizeof answer) < 0 &&
               errno == EINTR) {
        }
    }
    close(fd);
}

void on_ending_signal(int signal_number) {
    int saved_errno = errno;
    if (armed != 0) {
        armed = 0;
        send_cancel(now_ms() + CANCEL_MS);
    }
    give_terminal_back_for_ending();
    // The previous action takes the signal, raised again, once this handler
    // returns and the signal is no longer blocked.
    sigaction(signal_number, &previous_actions[signal_number], nullptr);
    raise(signal_number);
    // cppcheck-suppress unreachableCode
    errno = saved_errno;
}

// Installs the handler over every ending signal that is not ignored, once.
void watch_ending_signals() {
    sigset_t mask = mode_signals();
    auto watch = [&mask](int signal_number) {
        struct sigaction current {};
        if (signal_number >= MOST_SIGNALS || handled[signal_number] ||
            sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        action.sa_mask = mask;
        action.sa_flags = SA_RESTART;
        previous_actions[signal_number] = current;
        handled[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
    };
    for_each_ending_signal(watch);
}

struct RequestText {
    char* at;
    std::size_t room;
    bool fits;
};

ssize_t add_request_bytes(void* context, ipp_uchar_t* bytes, std::size_t count) {
    auto* text = static_cast<RequestText*>(context);
    if (count > text->room) {
        text->fits = false;
        return -1;
    }
    std::memcpy(text->at, bytes, count);
    text->at += count;
    text->room -= count;
    return static_cast<ssize_t>(count);
}

// The Cancel-Job request for job id as HTTP, in cancel_request; false when
// it does not fit.
bool write_cancel_request(const Queue* queue, int id, bool local) {
    char body[2048];
    RequestText text{body, sizeof body, true};
    ipp_t* request = new_job_request(IPP_OP_CANCEL_JOB, queue, id);
    ipp_state_t state = ippWriteIO(&text, add_request_bytes, 1, nullptr, request);
    ippDelete(request);
    if (state != IPP_STATE_DATA || !text.fits) {
        return false;
    }
    std::size_t body_length = sizeof body - text.room;
    // A local socket lets the server see who asks, as libcups shows it.
    char credentials[NAME_SIZE + 40] = "";
    if (local) {
        std::snprintf(credentials, sizeof credentials, "Authorization: PeerCred %s\r\n",
                      cupsUser());
    }
    int head = std::snprintf(cancel_request, sizeof cancel_request,
                             "POST /jobs/ HTTP/1.1\r\nHost: localhost\r\n"
                             "Content-Type: application/ipp\r\nContent-Length: %zu\r\n"
                             "%sConnection: close\r\n\r\n",
                             body_length, credentials);
    if (head < 0 || static_cast<std::size_t>(head) + body_length > sizeof cancel_request) {
        return false;
    }
    std::memcpy(cancel_request + head, body, body_length);
    cancel_length = static_cast<std::size_t>(head) + body_length;
    return true;
}

}  // namespace

void arm_cancel_on_ending(http_t* http, const Queue* queue, int id) {
    armed = 0;
    socklen_t length = sizeof server_address;
    if (getpeername(httpGetFd(http), server_address_as_sockaddr(), &length) != 0 ||
        !write_cancel_request(queue, id, server_address.ss_family == AF_UNIX)) {
        return;
    }
    server_address_length = length;
    watch_ending_signals();
    armed = 1;
}

void disarm_cancel_on_ending() {
    armed = 0;
}

}  // namespace cups_queue
