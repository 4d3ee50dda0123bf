#include "cmdline/run_command.h"

#include <cerrno>
#include <cstring>

#include "cmdline/option_scanner.h"
#include "cmdline/take_options.h"
#include "cmdline/usage_hints.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/process.h"
#include "printing/printer_reset.h"
#include "printing/run_endings.h"
#include "printing/strip_passes.h"
#include "settings.h"

namespace {

OutputStream* open_output_named(const PrintSettings* settings, StreamFailure* failure) {
    const char* name = settings->output_name;
    if (is_printer_name(name)) {
        StripShape shape;
        shape.columns = settings->page_width < MAX_WIDTH ? settings->page_width : MAX_WIDTH;
        shape.page_length = settings->page_length;
        return open_printer_output(settings->input_name, shape, settings->input_stream, failure);
    }
    return open_output(name, settings->input_stream, failure);
}

}  // namespace

int run_command(int16_t count, char* const* vector) {
    PrintSettings settings;
    const char* unfit_output_name = nullptr;

    console_write("BANDIX 1.0\n\n");
    take_options(count, vector, &settings, &unfit_output_name);
    // Where the console goes is known once the switches are read: every
    // message from here on, the endings before the output is open included,
    // goes to standard error when the strips go to standard output. The
    // banner shows now, before an open that may wait (a FIFO's).
    const char* output_name =
        unfit_output_name != nullptr ? unfit_output_name : settings.output_name;
    bool to_standard_output = strips_to_standard_output(output_name);
    settle_console(to_standard_output);

    if (next_arg >= count) {
        console_write("No input file given. BANDIX/? for help.\n");
        hint_unnamed_standard_input();
        end_program(EXIT_OTHER);
    }
    settings.input_name = vector[next_arg];
    StreamFailure failure;
    settings.input_stream = open_input(settings.input_name, &failure);
    if (settings.input_stream == nullptr) {
        tell_input_refused(settings.input_name, failure);
        hint_after_input_refused(settings.input_name, failure);
        end_program(EXIT_OTHER);
    }
    if (next_arg + 1 < count) {
        console_write_message("Extra parameters ignored: \"", vector[next_arg + 1], "\".\n");
    }
    if (unfit_output_name != nullptr) {
        refuse_output(unfit_output_name, {std::strerror(ENAMETOOLONG)});
    }
    settings.output_stream = to_standard_output
                                 ? open_standard_output(settings.input_stream, &failure)
                                 : open_output_named(&settings, &failure);
    if (settings.output_stream == nullptr) {
        refuse_output(settings.output_name, failure);
    }
    // A standard stream closed at start has only a stand-in behind it, which
    // would swallow the strips.
    if (output_is_closed_standard_stream(settings.output_stream)) {
        refuse_output(settings.output_name, {"was closed when bandix started"});
    }

    // The console or the strips piped on from standard output feed a program
    // of the same pipeline (a pager, tee, the spooler's lp), which may take
    // the terminal a moment later: the terminal is left to it, and only an
    // interrupt stops the run.
    start_keyboard(!standard_output_piped());
    console_write("Printing. . . ");
    print_strips(&settings);
    finish_output(&settings);
    console_write("finished.");
    close_input(settings.input_stream);
    return EXIT_COMPLETE;
}
