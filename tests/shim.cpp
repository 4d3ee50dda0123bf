// A library that the tests preload into the program (LD_PRELOAD) to give it
// faults that a real system shows only now and then:
// - BANDIX_SHIM_FAIL_CLOSE=PATH: close() of the file at PATH closes it and
//   then reports EIO, as NFS, sshfs and quotas report a write that failed
//   after it was taken;
// - BANDIX_SHIM_NO_DEV_NULL set: /dev/null cannot be opened, as in a chroot
//   or a container without it.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool is_failing_file(int fd) {
    const char* path = std::getenv("BANDIX_SHIM_FAIL_CLOSE");
    struct stat target {};
    struct stat file {};
    return path != nullptr && stat(path, &target) == 0 && fstat(fd, &file) == 0 &&
           target.st_dev == file.st_dev && target.st_ino == file.st_ino;
}

bool refused(const char* path) {
    return std::getenv("BANDIX_SHIM_NO_DEV_NULL") != nullptr && std::strcmp(path, "/dev/null") == 0;
}

using OpenFunction = int (*)(const char*, int, ...);

// The mode argument is there only when the flags create a file.
bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open_through(const char* path, int flags, mode_t mode) {
    if (refused(path)) {
        errno = ENOENT;
        return -1;
    }
    auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

}  // namespace

extern "C" {

int close(int fd) {
    bool failing = is_failing_file(fd);
    // The system call itself: the next close() in line may be a sanitizer's.
    auto result = static_cast<int>(syscall(SYS_close, fd));
    if (failing && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, unsigned int));
        va_end(rest);
    }
    return open_through(path, flags, mode);
}

// The same function under its large-file name, which a program may call instead.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

}  // extern "C"
