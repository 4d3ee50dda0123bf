/*
 * Picks the printer's setting from the environment and two build-time strings; no choice is
 * stored, so each call looks again.
 */
#include "platform/printer.h"

#include <cstdlib>
#include <cstring>

#include "platform/console.h"

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must give the printer's default setting"
#endif
#ifndef BANDIX_PRINTER_FALLBACK
#define BANDIX_PRINTER_FALLBACK ""
#endif

// Returns one of its arguments, not a copy.
const char* choose_printer(const char* environment, const char* build_setting,
                           const char* fallback) {
    if (environment != nullptr && environment[0] != '\0') {
        return environment;
    }
    // A queue setting is not a path, so it is never looked up as a device.
    if (fallback[0] != '\0' && !is_queue_setting(build_setting) &&
        !printer_device_exists(build_setting)) {
        return fallback;
    }
    return build_setting;
}

const char* printer_setting() {
    return choose_printer(std::getenv("BANDIX_PRINTER"), BANDIX_PRINTER, BANDIX_PRINTER_FALLBACK);
}

void tell_printer_fallback() {
    const char* environment = std::getenv("BANDIX_PRINTER");
    bool fallen_back = environment == nullptr || environment[0] == '\0';
    // With "/dev/lp0" built in, missing, and "cups:" as fallback, the texts differ and the cause
    // is written.
    if (fallen_back && std::strcmp(printer_setting(), BANDIX_PRINTER) != 0) {
        write_cause("%s does not exist, so PRN was the default CUPS destination (%s).",
                    BANDIX_PRINTER, BANDIX_PRINTER_FALLBACK);
    }
}
