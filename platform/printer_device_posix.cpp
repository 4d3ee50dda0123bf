#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/write_all.h"

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must name the printer device"
#endif

const char* printer_device() {
    return BANDIX_PRINTER;
}

bool send_to_printer(const unsigned char* bytes, std::size_t count) {
    // Never O_CREAT: a missing device must not turn into a regular file.
    int fd = open(BANDIX_PRINTER, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool sent = write_all(fd, bytes, count);
    return close(fd) == 0 && sent;
}
