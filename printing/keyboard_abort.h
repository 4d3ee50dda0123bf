// The keyboard check between rows: ESC or Ctrl-C stops the run.
#ifndef BANDIX_PRINTING_KEYBOARD_ABORT_H
#define BANDIX_PRINTING_KEYBOARD_ABORT_H

#include "settings.h"

// Returns when no abort key is waiting; otherwise ends the run as stopped.
void poll_abort(const PrintSettings* settings);

// For a write to the output that returned false: ends the run as stopped
// when an abort key, typed while the write waited for the output, was the
// cause; otherwise returns.
void end_run_if_stopped(const PrintSettings* settings);

#endif
