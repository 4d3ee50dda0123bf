#include "platform/printer.h"

#include <cstdlib>

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must give the printer's default setting"
#endif

const char* printer_setting() {
    const char* chosen = std::getenv("BANDIX_PRINTER");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : BANDIX_PRINTER;
}
