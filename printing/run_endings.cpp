#include "printing/run_endings.h"

#include "platform/console.h"
#include "platform/input.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "printing/printer_reset.h"

namespace {

[[noreturn]] void refuse(const char* message, const char* name, const char* cause_name,
                         const StreamFailure& failure) {
    console_write_message(message, name, ". BANDIX/? for help.");
    tell_failure(cause_name, failure);
    end_program(EXIT_OTHER);
}

}  // namespace

void tell_failure(const char* name, const StreamFailure& failure) {
    if (!failure.told) {
        write_reason(failure.place != nullptr ? failure.place : name, failure.reason);
    }
}

void tell_input_refused(const char* name, const StreamFailure& failure) {
    if (failure.while_reading) {
        // The text of a pipe could not be kept for the strips.
        console_write_message("Input error on ", name, ".\n");
    } else {
        console_write_message("Invalid file ", name, ". BANDIX/? for help.");
    }
    tell_failure(name, failure);
}

void refuse_input(const char* name, const StreamFailure& failure) {
    tell_input_refused(name, failure);
    end_program(EXIT_OTHER);
}

void refuse_output(const char* name, const StreamFailure& failure) {
    refuse("Invalid output file ", name, file_behind(name), failure);
}

void fail_input(const PrintSettings* settings) {
    console_write_message("Input error on ", settings->input_name, ".\n");
    tell_failure(settings->input_name, input_failure(settings->input_stream));
    end_program(EXIT_OTHER);
}

void fail_output(const PrintSettings* settings) {
    console_write_message("Output error on ", settings->output_name, ".\n");
    tell_output_failure(settings);
    end_program(EXIT_OTHER);
}

void tell_output_failure(const PrintSettings* settings) {
    tell_failure(file_behind(settings->output_name), output_failure(settings->output_stream));
}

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
    if (handing_over == WriteResult::failed) {
        console_begin_line();
        console_write_message("Output error on ", settings->output_name, ".\n");
        tell_output_failure(settings);
        flush_console();  // the cause before the printer's stop, which may add its own
    }
    StreamFailure printer_failure;
    if (to_printer && !stop_printer_job(stop_began_at() + STOP_MS, &printer_failure)) {
        console_begin_line();
        console_write("Printer not ready.\n");
        tell_failure(printer_setting(), printer_failure);
    }
    end_program(EXIT_OTHER);
}

void end_after_write(const PrintSettings* settings, WriteResult result) {
    if (result == WriteResult::stopped) {
        end_stopped_run(settings);
    }
    fail_output(settings);
}

void finish_output(const PrintSettings* settings) {
    go_on_after(settings, close_output(settings->output_stream));
}
