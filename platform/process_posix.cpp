#include "platform/process.h"

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/output.h"

namespace {

// The stand-in's file. A pipe made here is no other file's, so nothing but a
// path through a standard stream's descriptor reaches it.
bool has_stand_in = false;
dev_t stand_in_device;
ino_t stand_in_inode;

bool same_file(int fd, dev_t device, ino_t inode) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// Reading end at 0, writing end at 1 and 2. The reading end stays open as
// well, so that opening the pipe again by a path never waits for a reader;
// writes that would fill it fail at once instead of waiting.
bool fill_with_pipe(const bool* closed) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    // The pipe may have taken closed numbers itself: both ends move above 2.
    int reader = fcntl(ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int writer = fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(ends[0]);
    close(ends[1]);
    if (reader < 0 || writer < 0) {
        if (reader >= 0) {
            close(reader);
        }
        if (writer >= 0) {
            close(writer);
        }
        return false;
    }
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (closed[fd]) {
            dup2(fd == STDIN_FILENO ? reader : writer, fd);
        }
    }
    close(writer);
    return true;
}

void fill_with_null(const bool* closed) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (closed[fd]) {
            // The numbers below fd are open by now, so fd is the lowest free one.
            int opened = open("/dev/null", O_RDWR | O_NOCTTY);
            if (opened > fd) {
                close(opened);
            }
        }
    }
}

void fill_closed_standard_streams() {
    bool closed[STDERR_FILENO + 1] = {};
    int first_closed = -1;
    for (int fd = STDERR_FILENO; fd >= STDIN_FILENO; --fd) {
        closed[fd] = fcntl(fd, F_GETFD) == -1;
        if (closed[fd]) {
            first_closed = fd;
        }
    }
    if (first_closed < 0) {
        return;
    }
    if (!fill_with_pipe(closed)) {
        fill_with_null(closed);
    }
    struct stat status {};
    if (fstat(first_closed, &status) == 0) {
        has_stand_in = true;
        stand_in_device = status.st_dev;
        stand_in_inode = status.st_ino;
    }
}

}  // namespace

void start_program() {
    // A pipe nobody reads any more, or a file at the caller's size limit,
    // makes a write fail, which the program reports or ignores, instead of
    // ending it with SIGPIPE or SIGXFSZ.
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    fill_closed_standard_streams();
}

void end_program(int status) {
    // The output first: while its last block waits for it, an abort key
    // still cuts the wait short.
    close_open_output();
    close_open_input();
    stop_keyboard();
    flush_console();
    end_by_interrupt();
    _exit(status);
}

bool is_closed_standard_stream(int fd) {
    return has_stand_in && same_file(fd, stand_in_device, stand_in_inode);
}

// Linux has no configurable switch character; "/" is what the help text shows.
char get_switch_char() {
    return '/';
}
