// The printer: its name on the command line, and its reset.
#ifndef BANDIX_PRINTING_PRINTER_RESET_H
#define BANDIX_PRINTING_PRINTER_RESET_H

#include "platform/failure.h"

// True for "PRN" in any letter case.
bool is_printer_name(const char* name);

// The file an output name stands for, to name in a cause: the printer's
// setting (a device's path, or a queue) for "PRN", the name itself otherwise.
const char* file_behind(const char* output_name);

// True when the printer's setting is a device path that names the file
// standard output writes to (BANDIX_PRINTER=/dev/stdout, or the file, pipe
// or terminal standard output goes to).
bool printer_is_standard_output();

// True when the strips go to the file standard output writes to: an output
// name that names it (/dev/stdout, or the file, pipe or terminal standard
// output goes to), or "PRN" when the printer is standard output. The console
// then goes to standard error, and the strips to standard output where it
// stands.
bool strips_to_standard_output(const char* output_name);

// How long "/T" waits for the printer to take the reset.
constexpr int PRINTER_WAIT_MS = 2000;

// Sends ESC @ (initialise, which empties the printer's buffer) and BEL
// straight to the printer, waiting for a device to take them until
// deadline_ms (a queue's server has waits of its own). False when the
// printer could not be reached or did not take the bytes in time; *failure
// then says why.
bool reset_printer(long long deadline_ms, StreamFailure* failure);

// Stops the run's output to the printer after an abort key: a device gets
// the reset after every row written so far, waiting for it as above; a
// queue's job is cancelled, so nothing of it prints. False when the printer
// could not be reached; *failure then says why.
bool stop_printer_job(long long deadline_ms, StreamFailure* failure);

#endif
