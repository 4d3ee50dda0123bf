// The strip passes: the input printed as vertical strips of page_width columns.
#ifndef BANDIX_PRINTING_STRIP_PASSES_H
#define BANDIX_PRINTING_STRIP_PASSES_H

#include "settings.h"

// Prints every strip, reading the input once per strip (twice for an output
// that measures the strips before it takes them). Returns when no line
// has text beyond the last strip printed; ends the program itself at the
// column limit (after closing the output), on a read or write failure, when
// the input changed since the first pass began (looked at after every pass),
// and on an abort key.
void print_strips(const PrintSettings* settings);

#endif
