// Walks the argument vector one option letter per call, in the syntax
// "/abc", "/w132" or "/w 132", with "/" being the system's switch character.
// An argument that holds the switch character again after its second
// character ("/tmp/report.txt", "/F/tmp/out.prn", "//tmp/report.txt") ends
// the options unscanned, as a path; "//", and "//" followed by text without a
// further switch character, is consumed and ends them too.
//
// The state below persists from call to call; the caller reads next_arg and
// option_arg after each call. The scanner is meant to run once per program.
#ifndef BANDIX_CMDLINE_OPTION_SCANNER_H
#define BANDIX_CMDLINE_OPTION_SCANNER_H

#include <cstdint>

constexpr int16_t END_OF_OPTIONS = -1;
constexpr int16_t OPTION_ERROR = '?';

extern int16_t next_arg;        // next argument to examine; entry 0 never is
extern bool report_errors;      // write an error line on standard error
extern const char* group_pos;   // next letter of the group being scanned, or nullptr
extern char switch_char;        // 0 until asked for on the first call
extern const char* option_arg;  // argument of the letter just returned, or nullptr
// The letter an error return was about (one not described, or one whose
// argument is missing); 0 until the first error.
extern unsigned char error_letter;

// Returns the next option letter (1..255), END_OF_OPTIONS, or OPTION_ERROR.
// In option_letters a letter followed by ':' takes an argument.
int16_t scan_option(int16_t count, char* const* vector, const char* option_letters);

#endif
