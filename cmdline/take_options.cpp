#include "cmdline/take_options.h"

#include <cstring>

#include "cmdline/convert_number.h"
#include "cmdline/option_scanner.h"
#include "cmdline/usage_hints.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "printing/printer_reset.h"
#include "printing/run_endings.h"

namespace {

const char* const HELP_TEXT =
    "A wide file printer. Prints multiple pages of wide files.\n"
#ifdef _WIN32
    "Written by the bandix developers; this edition runs on Windows.\n"
#else
    "Written by the bandix developers; this edition runs on Linux.\n"
#endif
    "Syntax is BANDIX [/switches] infilename\n"
    "Switches:\n"
    "/W n     Width of page. Default is 80.\n"
    "/P n     Set page length and manually form feed. Default is\n"
    "         issue form feed control.\n"
    "/T       Terminate a previously started print job. Resets printer.\n"
    "/F name  Send output to a file. Default is to PRN.\n"
    "Press ESC to terminate while BANDIX is running.\n";

[[noreturn]] void terminate_print_job() {
    // The reset alone goes to a printer that is standard output.
    if (printer_is_standard_output()) {
        place_console(true);
    }
    console_write("Reseting printer, clearing print buffer.\n");
    flush_console();  // shown before the reset, which may wait for the printer
    StreamFailure failure;
    if (!reset_printer(monotonic_ms() + PRINTER_WAIT_MS, &failure)) {
        console_write("Printer not ready.\n");
        tell_failure(printer_setting(), failure);
        end_program(EXIT_OTHER);
    }
    end_program(EXIT_COMPLETE);
}

// The switch as typed, for a cause: the switch character and the letter.
struct SwitchName {
    char text[3];
};

SwitchName switch_name(unsigned char letter) {
    return {{switch_char, static_cast<char>(letter), '\0'}};
}

// Converts the argument of "/W" or "/P", with a note when shown_as(value),
// what the run uses, is not the number typed.
int16_t take_number(int16_t letter, int16_t (*shown_as)(int16_t)) {
    int16_t value = convert_number(option_arg);
    note_number_read(switch_name(static_cast<unsigned char>(letter)).text, option_arg,
                     shown_as(value));
    return value;
}

int16_t width_of(int16_t value) {
    return value < 1 ? int16_t{1} : value;
}

int16_t length_of(int16_t value) {
    return value;
}

// Names what the scanner's error line was about.
void tell_switch_error(const char* option_letters) {
    const char* described = nullptr;
    for (const char* at = option_letters; *at != '\0' && error_letter != ':'; ++at) {
        if (static_cast<unsigned char>(*at) == error_letter) {
            described = at;
            break;
        }
    }
    SwitchName name = switch_name(error_letter);
    if (described != nullptr && described[1] == ':') {
        write_cause("switch %s needs an argument", name.text);
    } else {
        write_cause("unknown switch %s", name.text);
    }
    flush_console();  // right after the scanner's line, before the help
}

}  // namespace

void take_options(int16_t count, char* const* vector, PrintSettings* settings,
                  const char** unfit_output_name) {
    for (;;) {
        const char* option_letters = "hHW:w:?p:P:tTf:F:";
        int16_t letter = scan_option(count, vector, option_letters);
        switch (letter) {
            case END_OF_OPTIONS:
                return;
            case 'W':
            case 'w':
                settings->page_width = width_of(take_number(letter, printed_width));
                break;
            case 'P':
            case 'p':
                settings->page_length = take_number(letter, length_of);
                break;
            case 'T':
            case 't':
                terminate_print_job();
            case 'F':
            case 'f': {
                // The strips go to standard output: no console text may.
                place_console(strips_to_standard_output(option_arg));
                std::size_t length = std::strlen(option_arg);
                if (length < sizeof settings->output_name) {
                    std::memcpy(settings->output_name, option_arg, length + 1);
                    *unfit_output_name = nullptr;
                } else {
                    *unfit_output_name = option_arg;
                }
                break;
            }
            default:  // '?', 'h', 'H' and scanner errors
                if (letter == OPTION_ERROR && error_letter != 0) {
                    tell_switch_error(option_letters);
                }
                console_write(HELP_TEXT);
                end_program(EXIT_OTHER);
        }
    }
}
