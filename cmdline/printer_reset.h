// The printer: its name on the command line and its reset.
#ifndef BANDIX_CMDLINE_PRINTER_RESET_H
#define BANDIX_CMDLINE_PRINTER_RESET_H

// True for "PRN" in any letter case.
bool is_printer_name(const char* name);

// The file an output name stands for, to name in a cause: the printer's
// setting (a device's path, or a queue) for "PRN", the name itself otherwise.
const char* file_behind(const char* output_name);

// How long "/T" waits for the printer to take the reset.
constexpr int PRINTER_WAIT_MS = 2000;

// Sends ESC @ (initialise, which empties the printer's buffer) and BEL
// straight to the printer, waiting for a device to take them until
// deadline_ms on the clock of platform/write.h (a queue's server has waits
// of its own). False when the printer could not be reached or did not take
// the bytes in time; the cause is then on standard error.
bool reset_printer(long long deadline_ms);

// Stops the run's output to the printer after an abort key: a device gets
// the reset after every row written so far, waiting for it as above; a
// queue's job is cancelled, so nothing of it prints. False when the printer
// could not be reached; the cause is then on standard error.
bool stop_printer_job(long long deadline_ms);

#endif
