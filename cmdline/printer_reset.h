// The printer: its name on the command line and its reset.
#ifndef BANDIX_CMDLINE_PRINTER_RESET_H
#define BANDIX_CMDLINE_PRINTER_RESET_H

// True for "PRN" in any letter case.
bool is_printer_name(const char* name);

// Sends ESC @ (initialise, which empties the printer's buffer) and BEL
// straight to the printer. False when the printer could not be reached.
bool reset_printer();

// Stops the run's output to the printer after an abort key: a device gets
// the reset after every row written so far; a queue's job is cancelled, so
// nothing of it prints. False when the printer could not be reached.
bool stop_printer_job();

#endif
