// Hints and notes on standard error for what a user of other programs may
// type: a Unix-style switch, text piped in with no input named, a number that
// bandix reads as something other than what was typed. Each is one line
// beginning "bandix: " (write_cause); standard output stays as it is.
#ifndef BANDIX_CMDLINE_USAGE_HINTS_H
#define BANDIX_CMDLINE_USAGE_HINTS_H

#include <cstdint>

#include "platform/failure.h"

// After "Invalid file NAME." and its cause: for a name that begins with "-"
// and names no file, a hint: "-" alone points to /dev/stdin, any other to
// bandix's own switches and its manual page.
void hint_after_input_refused(const char* name, const StreamFailure& failure);

// After "No input file given.": when standard input holds text (a pipe, a
// FIFO, a socket or a file), a hint that it is printed as /dev/stdin.
void hint_unnamed_standard_input();

// The printed width of a "/W" value (below 1 is 1, above MAX_WIDTH prints as
// MAX_WIDTH), for the note of note_number_read.
int16_t printed_width(int16_t value);

// Notes "SWITCH TYPED read as VALUE" when the argument typed for a "/W" or
// "/P" switch is not wholly a decimal number, or is one whose value differs
// from read_as: a width below 1 or above MAX_WIDTH, a number that wrapped in
// 16 bits.
void note_number_read(const char* switch_name, const char* typed, int16_t read_as);

#endif
