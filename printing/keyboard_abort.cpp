#include "printing/keyboard_abort.h"

#include "cmdline/printer_reset.h"
#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"
#include "platform/process.h"
#include "platform/write_until.h"

namespace {

constexpr int ESC = 27;

}  // namespace

void poll_abort(const PrintSettings* settings) {
    if (!key_waiting()) {
        return;
    }
    int key = read_key();
    if (key != ESC && key != CTRL_C_KEY) {
        return;  // any other key is thrown away
    }
    console_write("terminated.");
    close_input(settings->input_stream);
    if (is_printer_name(settings->output_name)) {
        // Every finished row goes to the printer before the reset, which
        // empties the printer's buffer: nothing may follow it.
        flush_output(settings->output_stream);
        if (!stop_printer_job(monotonic_ms() + PRINTER_WAIT_MS)) {
            console_write("\nPrinter not ready.\n");
        }
    }
    end_program(EXIT_OTHER);
}
