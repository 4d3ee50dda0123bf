// The printer of a build for a character device. The device is opened and
// written as an output (output.h); this build has no queue, and its setting
// never names one, so the queue's calls are never reached and refuse.
#include "platform/printer.h"

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must name the printer device"
#endif

const char* printer_setting() {
    return BANDIX_PRINTER;
}

bool open_printer(const char* /*printer*/, const char* /*title*/) {
    return false;
}

bool write_printer(const void* /*bytes*/, std::size_t /*count*/) {
    return false;
}

bool close_printer() {
    return true;
}

bool cancel_printer(long long /*deadline_ms*/) {
    return true;
}

bool reset_printer_with(const char* /*printer*/, const unsigned char* /*bytes*/,
                        std::size_t /*count*/) {
    return false;
}
