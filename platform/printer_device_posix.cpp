// The printer as a character device: a run's rows are written straight to
// it, and its reset is the reset bytes, sent the moment they are asked for.
#include "platform/printer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input.h"
#include "platform/write.h"
#include "printing/console_messages.h"

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must name the printer device"
#endif

namespace {

const char* device_path = nullptr;
int device_fd = -1;
bool each_row = false;
bool failed = false;

}  // namespace

const char* printer_setting() {
    return BANDIX_PRINTER;
}

bool open_printer(const char* printer, const char* /*title*/, const InputStream* input) {
    if (device_fd >= 0) {
        return false;
    }
    // Never O_CREAT: a missing device must not turn into a regular file.
    int fd = open(printer, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || is_input_file(input, fd)) {
        close(fd);
        return false;
    }
    device_path = printer;
    device_fd = fd;
    each_row = S_ISCHR(status.st_mode);
    failed = false;
    return true;
}

bool printer_takes_each_row() {
    return each_row;
}

bool write_printer(const void* bytes, std::size_t count) {
    if (device_fd < 0 || failed) {
        return false;
    }
    failed = !write_output(device_fd, bytes, count);
    return !failed;
}

bool close_printer() {
    if (device_fd < 0) {
        return true;
    }
    bool closed = close(device_fd) == 0;
    device_fd = -1;
    return closed && !failed;
}

bool cancel_printer(const unsigned char* reset, std::size_t count, long long deadline_ms) {
    // Rows already written cannot be taken back; the reset empties the
    // printer's buffer of them. It opens the device again by its name, as
    // the reset of "/T" does.
    const char* path = device_path != nullptr ? device_path : BANDIX_PRINTER;
    close_printer();
    return reset_printer_with(path, reset, count, deadline_ms);
}

bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count,
                        long long deadline_ms) {
    // O_NONBLOCK: a serial line waiting for its carrier must not hold the open.
    int fd = open(printer, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    bool sent = fd >= 0 && write_until(fd, bytes, count, deadline_ms);
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && sent) {
        sent = false;
        error = errno;
    }
    if (!sent) {
        write_reason(printer, error == ETIMEDOUT ? "took nothing in time" : std::strerror(error));
    }
    return sent;
}
