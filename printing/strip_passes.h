// The strip passes: the input printed as vertical strips of page_width columns.
#ifndef BANDIX_PRINTING_STRIP_PASSES_H
#define BANDIX_PRINTING_STRIP_PASSES_H

#include "settings.h"

// Prints every strip, reading the input once per strip. Returns when no line
// has text beyond the last strip printed; ends the program itself at the
// column limit (after closing the output), on a read or write failure, when
// the input changed since the first pass began (looked at after every pass),
// and on an abort key.
void print_strips(const PrintSettings* settings);

// Closes the output once every row is written. A print queue holds the whole
// job only once its end has gone through, and some file systems report a
// failed write only at the close: a failure ends the run with the output
// error, and an abort key typed while the last block waited ends it as
// stopped.
void finish_output(const PrintSettings* settings);

// Writes the cause of the output's last failure on standard error, naming
// the file behind the output's name (for "PRN" the printer's setting).
void tell_output_failure(const PrintSettings* settings);

#endif
