// The keyboard check between rows: ESC or Ctrl-C stops the run.
#ifndef BANDIX_PRINTING_KEYBOARD_ABORT_H
#define BANDIX_PRINTING_KEYBOARD_ABORT_H

#include "settings.h"

// Returns when no abort key is waiting; otherwise ends the run as stopped.
void poll_abort(const PrintSettings* settings);

// Ends the run as stopped, for a write to the output that an abort key,
// typed while the write waited for the output, has stopped.
[[noreturn]] void end_stopped_run(const PrintSettings* settings);

#endif
