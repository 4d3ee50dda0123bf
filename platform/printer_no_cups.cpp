// The queue's calls in a build without CUPS: a setting that names a queue is
// refused as a printer that cannot be reached, and says why. A device never
// comes here: it is opened and written as an output (output.h).
#include "platform/printer.h"

#include "platform/console.h"

namespace {

bool refuse_queue(const char* printer) {
    write_cause("%s: this bandix was built without CUPS queue support", printer);
    return false;
}

}  // namespace

bool open_printer(const char* printer, const char* /*title*/, StripShape /*shape*/) {
    return refuse_queue(printer);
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
    return true;  // no job was ever opened
}

bool reset_printer_with(const char* printer, const unsigned char* /*bytes*/,
                        std::size_t /*count*/) {
    return refuse_queue(printer);
}
