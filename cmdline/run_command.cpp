#include <cstring>

#include "cmdline/command.h"
#include "cmdline/convert_number.h"
#include "cmdline/option_scanner.h"
#include "cmdline/printer_reset.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "printing/strip_passes.h"
#include "settings.h"

namespace {

constexpr int EXIT_COMPLETE = 1;  // all strips printed, or the printer reset
constexpr int EXIT_OTHER = 0;     // every other ending

const char* const HELP_TEXT =
    "A wide file printer. Prints multiple pages of wide files.\n"
    "Written by the bandix developers; this edition runs on Linux.\n"
    "Syntax is BANDIX [/switches] infilename\n"
    "Switches:\n"
    "/W n     Width of page. Default is 80.\n"
    "/P n     Set page length and manually form feed. Default is\n"
    "         issue form feed control.\n"
    "/T       Terminate a previously started print job. Resets printer.\n"
    "/F name  Send output to a file. Default is to PRN.\n"
    "Press ESC to terminate while BANDIX is running.\n";

[[noreturn]] void fail_with(const char* before, const char* name, const char* after) {
    end_program_saying(EXIT_OTHER, before, name, after);
}

[[noreturn]] void terminate_print_job() {
    console_write("Reseting printer, clearing print buffer.\n");
    if (!reset_printer()) {
        console_write("Printer not ready.\n");
        end_program(EXIT_OTHER);
    }
    end_program(EXIT_COMPLETE);
}

// Scans the switches into settings. An "/F" name too long for output_name is
// kept aside in unfit_output_name, to be refused when the output is opened.
void take_options(int16_t count, char* const* vector, PrintSettings* settings,
                  const char** unfit_output_name) {
    for (;;) {
        int16_t letter = scan_option(count, vector, "hHW:w:?p:P:tTf:F:");
        switch (letter) {
            case END_OF_OPTIONS:
                return;
            case 'W':
            case 'w': {
                int16_t width = convert_number(option_arg);
                settings->page_width = width < 1 ? int16_t{1} : width;
                break;
            }
            case 'P':
            case 'p':
                settings->page_length = convert_number(option_arg);
                break;
            case 'T':
            case 't':
                terminate_print_job();
            case 'F':
            case 'f':
                if (std::strlen(option_arg) < sizeof settings->output_name) {
                    std::strcpy(settings->output_name, option_arg);
                    *unfit_output_name = nullptr;
                } else {
                    *unfit_output_name = option_arg;
                }
                break;
            default:  // '?', 'h', 'H' and scanner errors
                console_write(HELP_TEXT);
                end_program(EXIT_OTHER);
        }
    }
}

OutputStream* open_output_named(const char* name, const InputStream* input) {
    if (is_printer_name(name)) {
        return open_output(printer_device(), OutputOpening::existing_only, input);
    }
    return open_output(name, OutputOpening::create_or_truncate, input);
}

}  // namespace

int run_command(int16_t count, char* const* vector) {
    PrintSettings settings{};
    settings.page_width = DEFAULT_WIDTH;
    settings.page_length = 0;
    std::strcpy(settings.output_name, "PRN");
    const char* unfit_output_name = nullptr;

    console_write("BANDIX 1.0\n\n");
    take_options(count, vector, &settings, &unfit_output_name);

    if (next_arg >= count) {
        console_write("No input file given. BANDIX/? for help.\n");
        end_program(EXIT_OTHER);
    }
    settings.input_name = vector[next_arg];
    settings.input_stream = open_input(settings.input_name);
    if (settings.input_stream == nullptr) {
        fail_with("Invalid file ", settings.input_name, ". BANDIX/? for help.");
    }
    if (next_arg + 1 < count) {
        console_write("Extra parameters ignored: \"");
        console_write(vector[next_arg + 1]);
        console_write("\".\n");
    }
    if (unfit_output_name != nullptr) {
        fail_with("Invalid output file ", unfit_output_name, ". BANDIX/? for help.");
    }
    settings.output_stream = open_output_named(settings.output_name, settings.input_stream);
    if (settings.output_stream == nullptr) {
        fail_with("Invalid output file ", settings.output_name, ". BANDIX/? for help.");
    }

    start_keyboard();
    console_write("Printing. . . ");
    print_strips(&settings);
    if (!flush_output(settings.output_stream)) {
        fail_with("Output error on ", settings.output_name, ".\n");
    }
    console_write("finished.");
    close_output(settings.output_stream);
    close_input(settings.input_stream);
    return EXIT_COMPLETE;
}
