#include "printing/printer_reset.h"

#include "platform/output.h"
#include "platform/printer.h"

namespace {

const unsigned char RESET_SEQUENCE[] = {0x1B, 0x40, 0x07};

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_printer_name(const char* name) {
    return ascii_upper(name[0]) == 'P' && ascii_upper(name[1]) == 'R' &&
           ascii_upper(name[2]) == 'N' && name[3] == '\0';
}

const char* file_behind(const char* output_name) {
    return is_printer_name(output_name) ? printer_setting() : output_name;
}

bool printer_is_standard_output() {
    const char* printer = printer_setting();
    return !is_queue_setting(printer) && names_standard_output(printer);
}

bool strips_to_standard_output(const char* output_name) {
    return is_printer_name(output_name) ? printer_is_standard_output()
                                        : names_standard_output(output_name);
}

bool reset_printer(long long deadline_ms, StreamFailure* failure) {
    const char* printer = printer_setting();
    if (is_queue_setting(printer)) {
        // The queue tells its own causes.
        *failure = {"", true, false};
        bool reset = reset_printer_with(printer, RESET_SEQUENCE, sizeof RESET_SEQUENCE);
        if (!reset) {
            tell_printer_fallback();
        }
        return reset;
    }
    return send_to_device(printer, RESET_SEQUENCE, sizeof RESET_SEQUENCE, deadline_ms, failure);
}

bool stop_printer_job(long long deadline_ms, StreamFailure* failure) {
    if (is_queue_setting(printer_setting())) {
        *failure = {"", true, false};
        return cancel_printer(deadline_ms);
    }
    // Rows already written cannot be taken back; the reset empties the
    // printer's buffer of them. It opens the device again by its name, as
    // the reset of "/T" does.
    close_open_output();
    return reset_printer(deadline_ms, failure);
}
