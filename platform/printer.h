// The printer that stands for the output name "PRN".
//
// The build fixes where it is: the path of a character device, or, in a
// build for CUPS, "cups:" with an optional queue and "@" server, which makes
// each run a raw job on that queue.
#ifndef BANDIX_PLATFORM_PRINTER_H
#define BANDIX_PLATFORM_PRINTER_H

#include <cstddef>

// The path of the printer's character device, fixed when the program is built.
const char* printer_device();

// Writes bytes straight to the printer device, unbuffered and untranslated.
// False when the device cannot be opened or does not take every byte.
bool send_to_printer(const unsigned char* bytes, std::size_t count);

// A run's output reaches the printer as one job at a time: open_printer,
// write_printer as often as need be, then close_printer, or cancel_printer
// when the run is stopped from the keyboard. printer is a setting as the
// build takes it.

// Starts a job on printer named "bandix: " and title. False when the
// printer cannot be reached or refuses the job; a line on standard error
// may then name the cause.
bool open_printer(const char* printer, const char* title);

// Hands bytes to the job. False once anything could not be handed over.
bool write_printer(const char* bytes, std::size_t count);

// Ends the job: true when the printer, or for a queue its server, holds all
// of it. A job that a write failed on is cancelled instead, and false.
bool close_printer();

// Gives up the job after an abort key so that nothing of it prints. False
// when that failed.
bool cancel_printer();

// Cancels this user's unfinished jobs of this program on printer, then
// sends bytes as a job of their own. False when any step failed.
bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count);

#endif
