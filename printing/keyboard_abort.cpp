#include "printing/keyboard_abort.h"

// Keyboard reading is not built yet: no key ever stops a run.
void poll_abort(const PrintSettings* /*settings*/) {}
