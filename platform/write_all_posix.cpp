/*
 * Loops on write(2) with no wait of its own, so EAGAIN from a non-blocking descriptor counts as
 * failure.
 */
#include "platform/write_all.h"

#include <cerrno>

#include <unistd.h>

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
        // Taking nothing would leave count unchanged and repeat forever.
        if (written == 0) {
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}
