#include "platform/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stand-in's file. A pipe made here is no other file's, so nothing but a
// path through a standard stream's descriptor reaches it.
bool has_stand_in = false;
FileId stand_in;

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
    set_nonblocking(writer, true);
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

}  // namespace

bool file_id_of(int fd, FileId* id) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    *id = {status.st_dev, status.st_ino};
    return true;
}

bool file_id_at(const char* path, FileId* id) {
    struct stat status {};
    if (stat(path, &status) != 0) {
        return false;
    }
    *id = {status.st_dev, status.st_ino};
    return true;
}

bool same_file(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool same_file_open(int a, int b) {
    FileId first{};
    FileId second{};
    return file_id_of(a, &first) && file_id_of(b, &second) && same_file(first, second);
}

bool set_nonblocking(int fd, bool nonblocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    int wanted = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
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
    has_stand_in = file_id_of(first_closed, &stand_in);
}

bool is_closed_standard_stream(int fd) {
    FileId id{};
    return has_stand_in && file_id_of(fd, &id) && same_file(id, stand_in);
}
