// The keyboard check between rows: ESC or Ctrl-C stops the run.
#ifndef BANDIX_PRINTING_KEYBOARD_ABORT_H
#define BANDIX_PRINTING_KEYBOARD_ABORT_H

#include "settings.h"

// Returns when no abort key is waiting; otherwise ends the run as stopped
// (end_stopped_run). Any other key waiting is thrown away, one per call.
void poll_abort(const PrintSettings* settings);

#endif
