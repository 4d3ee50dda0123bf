// The number conversion of "/W n" and "/P n".
#ifndef BANDIX_CMDLINE_CONVERT_NUMBER_H
#define BANDIX_CMDLINE_CONVERT_NUMBER_H

#include <cstdint>

// Skips leading white space, takes one optional sign and the decimal digits
// that follow; no digits gives 0. The value wraps in 32 bits and its low 16
// bits, read as a signed number, are the result.
int16_t convert_number(const char* text);

// True when text is wholly a decimal number as convert_number reads one:
// white space, an optional sign and at least one digit, and nothing after.
bool is_decimal_number(const char* text);

#endif
