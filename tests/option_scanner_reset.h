// Puts the option scanner's state back as a program finds it at its start,
// so that a test or a fuzz input can scan an argument vector of its own.
#ifndef BANDIX_TESTS_OPTION_SCANNER_RESET_H
#define BANDIX_TESTS_OPTION_SCANNER_RESET_H

#include "cmdline/option_scanner.h"

// switch_character 0 has the scanner ask for the system's on its first call.
inline void reset_option_scanner(char switch_character = 0, bool report = true) {
    next_arg = 1;
    report_errors = report;
    group_pos = nullptr;
    switch_char = switch_character;
    option_arg = nullptr;
    error_letter = 0;
}

#endif
