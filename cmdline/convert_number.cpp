/*
 * Reads a decimal number from the front of a string, and separately tests whether a whole string
 * is one. Both accept the same blanks, sign and digits.
 */
#include "cmdline/convert_number.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int16_t convert_number(const char* text) {
    while (is_blank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Unsigned arithmetic wraps without undefined behaviour.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10U + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    if (negative) {
        value = 0U - value;
    }
    // "40000" comes out as 40000 - 65536 = -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFU));
}

bool is_decimal_number(const char* text) {
    while (is_blank(*text)) {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        ++text;
    }
    const char* digits = text;
    while (*text >= '0' && *text <= '9') {
        ++text;
    }
    // Rejects "" and a lone sign; size is not tested, so "70000" passes though it converts to
    // 4464.
    return text > digits && *text == '\0';
}
