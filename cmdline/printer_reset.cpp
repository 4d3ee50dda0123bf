/*
 * Maps the output name PRN to the printer setting, and passes the same byte sequence to the
 * platform code for a reset and for stopping a job.
 */
#include "cmdline/printer_reset.h"

#include "platform/printer.h"

namespace {

const unsigned char RESET_SEQUENCE[] = {0x1B, 0x40, 0x07};

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_printer_name(const char* name) {
    // A shorter name fails at its terminating NUL, and && stops before reading past it.
    return ascii_upper(name[0]) == 'P' && ascii_upper(name[1]) == 'R' &&
           ascii_upper(name[2]) == 'N' && name[3] == '\0';
}

const char* file_behind(const char* output_name) {
    return is_printer_name(output_name) ? printer_setting() : output_name;
}

bool reset_printer(long long deadline_ms) {
    return reset_printer_with(printer_setting(), RESET_SEQUENCE, sizeof RESET_SEQUENCE,
                              deadline_ms);
}

bool stop_printer_job(long long deadline_ms) {
    return cancel_printer(RESET_SEQUENCE, sizeof RESET_SEQUENCE, deadline_ms);
}
