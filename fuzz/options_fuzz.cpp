// Fuzz target: argument vectors through the option scanner and the option
// loop of command handling. No file is opened; the help and "/T" end the
// program through the stand-ins, which jump back here.
//
// Input: the first byte's lowest bit says whether the printer is ready; the
// rest, split at NUL bytes, is the argument vector after the program's path.
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cmdline/option_scanner.h"
#include "cmdline/take_options.h"
#include "fuzz/stand_ins.h"
#include "settings.h"
#include "tests/option_scanner_reset.h"

namespace {

const char* const HELP_FIRST_LINE = "A wide file printer. Prints multiple pages of wide files.\n";
const char* const HELP_LAST_LINE = "Press ESC to terminate while BANDIX is running.\n";
const char* const RESETTING = "Reseting printer, clearing print buffer.\n";
const char* const NOT_READY = "Printer not ready.\n";
const char* const SCANNER_ERROR = "get command line option: Invalid argument\n";
const std::string RESET_SEQUENCE = "\x1b\x40\x07";

void require(bool holds, const char* what) {
    if (!holds) {
        (void)std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool starts_with(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

bool ends_with(const std::string& text, const char* end) {
    std::size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// True when text holds only notes of how a number was read ("bandix: /W 1OO
// read as 1"), then, when switch_error is allowed, perhaps the scanner's
// error line and the line naming the switch. Names keep their bytes, a
// newline included, so the notes are told apart by their shape only.
bool only_notes(const std::string& text, bool switch_error_allowed) {
    std::string notes = text;
    if (switch_error_allowed) {
        // The switch is one letter after "/": the line naming it has one length.
        const std::string unknown = "bandix: unknown switch /";
        const std::string missing_start = "bandix: switch /";
        const std::string missing_end = " needs an argument\n";
        std::size_t cause_length = 0;
        if (ends_with(text, missing_end.c_str()) &&
            text.size() >= missing_start.size() + 1 + missing_end.size()) {
            cause_length = missing_start.size() + 1 + missing_end.size();
            if (text.compare(text.size() - cause_length, missing_start.size(), missing_start) !=
                0) {
                cause_length = 0;
            }
        }
        if (cause_length == 0 && text.size() >= unknown.size() + 2 && text.back() == '\n' &&
            text.compare(text.size() - unknown.size() - 2, unknown.size(), unknown) == 0) {
            cause_length = unknown.size() + 2;
        }
        std::string before_cause = text.substr(0, text.size() - cause_length);
        if (cause_length > 0 && ends_with(before_cause, SCANNER_ERROR)) {
            notes = before_cause.substr(0, before_cause.size() - std::strlen(SCANNER_ERROR));
        }
    }
    return notes.empty() || (starts_with(notes, "bandix: /") && ends_with(notes, "\n") &&
                             notes.find(" read as ") != std::string::npos);
}

// Runs the option loop; true when it ended the program instead of returning.
bool options_end_program(int16_t count, char* const* vector, PrintSettings* settings,
                         const char** unfit_output_name) {
    std::jmp_buf here;
    end_point = &here;
    if (setjmp(here) != 0) {
        end_point = nullptr;
        return true;
    }
    take_options(count, vector, settings, unfit_output_name);
    end_point = nullptr;
    return false;
}

// True when text points into one of the arguments, its NUL included.
bool inside_an_argument(const char* text, const std::vector<char*>& vector, int16_t count) {
    for (int16_t i = 1; i < count; ++i) {
        const char* start = vector[static_cast<std::size_t>(i)];
        if (text >= start && text <= start + std::strlen(start)) {
            return true;
        }
    }
    return false;
}

void check_options_taken(int16_t count, const std::vector<char*>& vector,
                         const PrintSettings& settings, const char* unfit_output_name) {
    require(console_text.empty(), "options alone write nothing on the console");
    require(only_notes(error_text, false), "options alone write only notes of numbers read");
    require(printer_bytes.empty(), "options alone send nothing to the printer");
    require(settings.page_width >= 1, "page_width is at least 1");
    require(std::memchr(settings.output_name, '\0', sizeof settings.output_name) != nullptr,
            "output_name is terminated within its OUTPUT_NAME_SIZE bytes");
    if (unfit_output_name != nullptr) {
        require(std::strlen(unfit_output_name) >= sizeof settings.output_name,
                "only a name too long for output_name is kept aside");
        require(inside_an_argument(unfit_output_name, vector, count),
                "a name kept aside points into the arguments");
    }
    require(next_arg >= 1 && next_arg <= count, "next_arg stays within the arguments");
    require(group_pos == nullptr && option_arg == nullptr, "the end leaves no group or argument");
    const char* left = next_arg < count ? vector[static_cast<std::size_t>(next_arg)] : nullptr;
    if (left != nullptr && left[0] == '/' && std::strchr(left + 1, '/') == nullptr) {
        // A path, holding "/" again, is left as the input name. Otherwise only
        // a lone "/" or an argument beginning with "//" lets the first
        // argument left begin with the switch character.
        const char* before = vector[static_cast<std::size_t>(next_arg - 1)];
        require(next_arg >= 2 && before[0] == '/' && (before[1] == '\0' || before[1] == '/'),
                "options end before a switch only after / or //");
    }
}

void check_program_ended() {
    require(only_notes(error_text, true),
            "notes of numbers read, and at most the scanner's error line with its switch");
    if (starts_with(console_text, RESETTING)) {
        require(only_notes(error_text, false), "no scanner error before /T");
        require(printer_bytes == RESET_SEQUENCE, "/T sends the reset sequence once");
        if (printer_ready) {
            require(end_status == EXIT_COMPLETE && console_text == RESETTING, "/T done: status 1");
        } else {
            require(end_status == EXIT_OTHER && console_text == std::string(RESETTING) + NOT_READY,
                    "/T without a printer: status 0 and Printer not ready.");
        }
        return;
    }
    require(end_status == EXIT_OTHER, "the help ends with status 0");
    require(starts_with(console_text, HELP_FIRST_LINE) && ends_with(console_text, HELP_LAST_LINE),
            "the help is written whole");
    require(printer_bytes.empty(), "the help sends nothing to the printer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    reset_stand_ins();
    printer_ready = (data[0] & 1U) != 0;

    // Each argument in a block of its own, so reading past one shows.
    std::vector<std::unique_ptr<char[]>> arguments;
    auto add_argument = [&arguments](const uint8_t* bytes, std::size_t length) {
        arguments.push_back(std::make_unique<char[]>(length + 1));
        std::memcpy(arguments.back().get(), bytes, length);
        arguments.back()[length] = '\0';
    };
    const uint8_t program[] = "bandix";
    add_argument(program, 6);
    std::size_t start = 1;
    for (std::size_t at = 1; size > 1 && at <= size; ++at) {
        if (at == size || data[at] == 0) {
            add_argument(data + start, at - start);
            start = at + 1;
        }
    }
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        vector.push_back(argument.get());
    }
    std::size_t argc = vector.size();
    vector.push_back(nullptr);
    int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);

    reset_option_scanner();

    PrintSettings settings;
    const char* unfit_output_name = nullptr;

    if (options_end_program(count, vector.data(), &settings, &unfit_output_name)) {
        check_program_ended();
    } else {
        check_options_taken(count, vector, settings, unfit_output_name);
    }
    return 0;
}
