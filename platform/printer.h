// The printer device that stands for the name "PRN".
#ifndef BANDIX_PLATFORM_PRINTER_H
#define BANDIX_PLATFORM_PRINTER_H

#include <cstddef>

// The path of the printer's character device, fixed when the program is built.
const char* printer_device();

// Writes bytes straight to the printer device, unbuffered and untranslated.
// False when the device cannot be opened or does not take every byte.
bool send_to_printer(const unsigned char* bytes, std::size_t count);

#endif
