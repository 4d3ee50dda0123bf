// A printer for the fuzz targets that never touches a device.
#include "fuzz/stand_ins.h"
#include "platform/printer.h"

bool printer_ready = true;
std::string printer_bytes;

const char* printer_device() {
    return "/nonexistent/bandix-fuzz-printer";
}

bool send_to_printer(const unsigned char* bytes, std::size_t count) {
    printer_bytes.append(bytes, bytes + count);
    return printer_ready;
}
