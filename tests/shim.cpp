// A library that the tests preload into the program (LD_PRELOAD) to give it
// faults that a real system shows only now and then:
// - BANDIX_SHIM_FAIL_CLOSE=PATH: close() of the file at PATH closes it and
//   then reports EIO, as NFS, sshfs and quotas report a write that failed
//   after it was taken;
// - BANDIX_SHIM_NO_DEV_NULL set: /dev/null cannot be opened, as in a chroot
//   or a container without it;
// - BANDIX_SHIM_NO_LIBCUPS set: the machine has no libcups: dlopen() of it
//   fails as the loader fails to find it, and a program that has it loaded
//   at start cannot run at all (status 127, the loader's words on standard
//   error), as a program linked with it cannot on such a machine.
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

bool without_libcups() {
    return std::getenv("BANDIX_SHIM_NO_LIBCUPS") != nullptr;
}

bool is_libcups(const char* name) {
    return name != nullptr && std::strstr(name, "libcups.so") != nullptr;
}

constexpr const char* LIBCUPS_MISSING =
    "libcups.so.2: cannot open shared object file: No such file or directory";
// The refusal that the next dlerror() reports.
bool libcups_refused = false;

using DlopenFunction = void* (*)(const char*, int);
using DlerrorFunction = char* (*)();

DlopenFunction next_dlopen() {
    return reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
}

// Runs once the program and the libraries it was linked with are loaded.
__attribute__((constructor)) void refuse_linked_libcups() {
    if (without_libcups() && next_dlopen()("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD) != nullptr) {
        constexpr const char* LOADER_WORDS =
            "error while loading shared libraries: libcups.so.2: cannot open shared object file: "
            "No such file or directory\n";
        [[maybe_unused]] ssize_t told =
            write(STDERR_FILENO, LOADER_WORDS, std::strlen(LOADER_WORDS));
        _exit(127);
    }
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

void* dlopen(const char* name, int flags) {
    if (without_libcups() && is_libcups(name)) {
        libcups_refused = true;
        return nullptr;
    }
    return next_dlopen()(name, flags);
}

char* dlerror() {
    if (libcups_refused) {
        libcups_refused = false;
        return const_cast<char*>(LIBCUPS_MISSING);
    }
    return reinterpret_cast<DlerrorFunction>(dlsym(RTLD_NEXT, "dlerror"))();
}

}  // extern "C"
