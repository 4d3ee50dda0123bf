// A printer for the fuzz targets that never touches a device or a server: a
// queue whose jobs never open, and whose reset bytes are kept.
#include "fuzz/stand_ins.h"
#include "platform/printer.h"

bool printer_ready = true;
std::string printer_bytes;

const char* printer_setting() {
    return "cups:bandix-fuzz-printer";
}

void tell_printer_fallback() {}

bool open_printer(const char* /*printer*/, const char* /*title*/, StripShape /*shape*/) {
    return false;
}

bool begin_printer_document(std::size_t /*length*/) {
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

bool reset_printer_with(const char* /*printer*/, const unsigned char* bytes, std::size_t count) {
    printer_bytes.append(bytes, bytes + count);
    return printer_ready;
}
