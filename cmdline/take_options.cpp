#include "cmdline/take_options.h"

#include <cstring>

#include "cmdline/convert_number.h"
#include "cmdline/option_scanner.h"
#include "cmdline/printer_reset.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/write.h"

namespace {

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

[[noreturn]] void terminate_print_job() {
    console_write("Reseting printer, clearing print buffer.\n");
    flush_console();  // shown before the reset, which may wait for the printer
    if (!reset_printer(monotonic_ms() + PRINTER_WAIT_MS)) {
        console_write("Printer not ready.\n");
        end_program(EXIT_OTHER);
    }
    end_program(EXIT_COMPLETE);
}

}  // namespace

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
            case 'f': {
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
                console_write(HELP_TEXT);
                end_program(EXIT_OTHER);
        }
    }
}
