// A printer for the fuzz targets that never touches a device: its jobs never
// open, and its reset bytes are kept.
#include "fuzz/stand_ins.h"
#include "platform/printer.h"

bool printer_ready = true;
std::string printer_bytes;

const char* printer_setting() {
    return "/nonexistent/bandix-fuzz-printer";
}

bool open_printer(const char* /*printer*/, const char* /*title*/, const InputStream* /*input*/) {
    return false;
}

bool printer_takes_each_row() {
    return false;
}

bool write_printer(const void* /*bytes*/, std::size_t /*count*/) {
    return false;
}

bool close_printer() {
    return true;
}

bool cancel_printer(const unsigned char* reset, std::size_t count, long long deadline_ms) {
    return reset_printer_with(printer_setting(), reset, count, deadline_ms);
}

bool reset_printer_with(const char* /*printer*/, const unsigned char* bytes, std::size_t count,
                        long long /*deadline_ms*/) {
    printer_bytes.append(bytes, bytes + count);
    return printer_ready;
}
