// The keyboard check between rows: ESC or Ctrl-C stops the run.
#ifndef BANDIX_PRINTING_KEYBOARD_ABORT_H
#define BANDIX_PRINTING_KEYBOARD_ABORT_H

#include "settings.h"

// Returns when no abort key is waiting; otherwise ends the program.
void poll_abort(const PrintSettings* settings);

#endif
