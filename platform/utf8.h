// UTF-8 characters in outside text (names, a server's words), for the
// console's filter and for print job names.
#ifndef BANDIX_PLATFORM_UTF8_H
#define BANDIX_PLATFORM_UTF8_H

#include <cstddef>

// The length of the valid UTF-8 character that begins at text: 1 for a byte
// below 0x80, 2 to 4 for a valid longer form, 0 when none begins there (a
// stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF). The NUL that ends text is no continuation byte, so nothing past
// it is read.
std::size_t utf8_length(const char* text);

// True when the valid character of length bytes at text is a control
// character: below 0x20, DEL, or U+0080 to U+009F (which some terminals obey
// as CSI, OSC and the like).
bool is_control_character(const char* text, std::size_t length);

#endif
