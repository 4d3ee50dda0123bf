#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_posix.h"
#include "platform/write_block.h"
#include "platform/write_posix.h"

namespace {

// Before the console is settled, a run has written the banner alone, which
// the block holds; held text that fills the block (the help) belongs to a
// run that ends while its switches are read, and goes where they placed it.
int console_fd = STDOUT_FILENO;
WriteBlock console_block{0, {}};
bool settled = false;
bool is_terminal = false;  // of console_fd, once settled
bool line_open = false;    // the last console text did not end with a newline
// Lines for standard error waiting for the console's text before them; a
// cause names a file, whose path may take up to 4,095 bytes.
char held_errors[8192];
std::size_t held_used = 0;

// Descriptors of the console's own for standard output and error: -2
// before the first look, -1 when there is none.
int own_fds[STDERR_FILENO + 1] = {-2, -2, -2};

// A terminal or pipe that standard stream fd reaches, opened again,
// non-blocking, as a description of the console's own: the standard
// streams' descriptions are shared with other programs (the shell, a pager),
// which must never find them non-blocking. -1 for any other file (a socket
// is sent to without waiting instead, and any other never holds a write up),
// and when the opening fails (the shared description is then written as
// before, without a limit).
int own_fd(int fd) {
    if (own_fds[fd] == -2) {
        own_fds[fd] = -1;
        struct stat status {};
        if (isatty(fd) == 1 || (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))) {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            own_fds[fd] = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        }
    }
    return own_fds[fd];
}

// Writes console text to standard stream fd. A terminal held by Ctrl-S, or
// a pipe or socket nobody reads, must not keep the run from ending: while it
// takes nothing the keys are watched, and after an abort key (typed before
// or during the wait) the console has the output's time, up to HAND_OVER_MS
// after the key (stop.h). What it has not taken by then is lost.
void console_send(int fd, const char* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    // A console write leaves errno as it was: the option scanner's error
    // line is written after the scanner has set it for its caller.
    int saved_errno = errno;
    int own = own_fd(fd);
    struct stat status {};
    if (own >= 0) {
        write_console(own, bytes, count, false);
    } else if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
        write_console(fd, bytes, count, true);
    } else {
        write_all(fd, bytes, count);
    }
    errno = saved_errno;
}

void flush_block() {
    std::size_t used = console_block.used;
    console_block.used = 0;
    console_send(console_fd, console_block.bytes, used);
}

bool hand_on_block(void* /*context*/) {
    flush_block();
    return true;  // write failures on the console are ignored
}

void add_to_block(const char* text, std::size_t length) {
    add_through_block(console_block.bytes, WRITE_BLOCK_SIZE, &console_block.used, text, length,
                      hand_on_block, nullptr);
}

// True when console text and standard error reach the same file.
bool console_shares_error_file() {
    return console_fd == STDERR_FILENO || same_file_open(console_fd, STDERR_FILENO);
}

}  // namespace

void console_write(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0) {
        line_open = text[length - 1] != '\n';
    }
    if (settled && is_terminal) {
        console_send(console_fd, text, length);
    } else {
        add_to_block(text, length);
    }
}

void error_write(const char* text) {
    flush_console();
    console_send(STDERR_FILENO, text, std::strlen(text));
}

void error_hold(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > sizeof held_errors - held_used) {
        flush_console();
    }
    if (length > sizeof held_errors) {
        console_send(STDERR_FILENO, text, length);
        return;
    }
    std::copy_n(text, length, held_errors + held_used);
    held_used += length;
}

bool error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void place_console(bool to_standard_error) {
    if (!settled) {
        console_fd = to_standard_error ? STDERR_FILENO : STDOUT_FILENO;
    }
}

void settle_console(bool to_standard_error) {
    console_fd = to_standard_error ? STDERR_FILENO : STDOUT_FILENO;
    settled = true;
    is_terminal = isatty(console_fd) == 1;
    if (is_terminal || held_used > 0) {
        flush_console();
    }
}

bool standard_output_piped() {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) &&
           !is_closed_standard_stream(STDOUT_FILENO);
}

bool console_is_terminal() {
    return settled ? is_terminal : isatty(console_fd) == 1;
}

void flush_console() {
    flush_block();
    if (held_used == 0) {
        return;
    }
    if (console_shares_error_file()) {
        if (line_open) {
            console_send(STDERR_FILENO, "\n", 1);
        }
        line_open = false;  // the held lines end with a newline
    }
    console_send(STDERR_FILENO, held_errors, held_used);
    held_used = 0;
}

bool console_line_open() {
    return line_open;
}
