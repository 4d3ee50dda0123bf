#include "printing/keyboard_abort.h"

#include "cmdline/printer_reset.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/write.h"
#include "printing/console_messages.h"
#include "printing/strip_passes.h"

namespace {

// A stop ends within about this long of its key, the printer reset included.
constexpr int STOP_MS = 2000;

}  // namespace

void end_stopped_run(const PrintSettings* settings) {
    begin_stop();
    console_write("terminated.");
    close_input(settings->input_stream);
    // Every row finished before the key goes to the output now, if the output
    // takes it in time; and to the printer before the reset, which empties
    // the printer's buffer: nothing may follow it. A file is closed here, as
    // at a normal end, since some file systems report a failed write only at
    // the close.
    bool to_printer = is_printer_name(settings->output_name);
    WriteResult handing_over =
        to_printer ? flush_output(settings->output_stream) : close_output(settings->output_stream);
    bool handed_over = handing_over != WriteResult::failed;
    if (!handed_over) {
        console_write_message("\nOutput error on ", settings->output_name, ".\n");
        tell_output_failure(settings);
        flush_console();  // the cause before the printer's stop, which may add its own
    }
    if (to_printer && !stop_printer_job(stop_began_at() + STOP_MS)) {
        console_write(handed_over ? "\nPrinter not ready.\n" : "Printer not ready.\n");
    }
    end_program(EXIT_OTHER);
}

void poll_abort(const PrintSettings* settings) {
    if (!key_waiting()) {
        return;
    }
    if (is_abort_key(read_key())) {
        end_stopped_run(settings);
    }
    // any other key is thrown away
}
