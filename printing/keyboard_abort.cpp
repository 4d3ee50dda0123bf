#include "printing/keyboard_abort.h"

#include "platform/keyboard.h"
#include "printing/run_endings.h"

void poll_abort(const PrintSettings* settings) {
    if (!key_waiting()) {
        return;
    }
    if (is_abort_key(read_key())) {
        end_stopped_run(settings);
    }
    // any other key is thrown away
}
