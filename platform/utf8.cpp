/*
 * Checks the bytes of one UTF-8 character and picks out control characters; is_control_character
 * expects the length that utf8_length gives.
 */
#include "platform/utf8.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char LAST_C1 = 0x9F;

unsigned char byte_at(const char* text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

}  // namespace

std::size_t utf8_length(const char* text) {
    unsigned char lead = byte_at(text, 0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could begin only overlong forms: C1 BF would be U+007F.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would be overlong, its value fitting in two bytes.
        low = lead == 0xE0 ? 0xA0 : low;
        // ED A0 80 would be U+D800, the first surrogate.
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        // F4 90 80 80 would be U+110000, past the last code point.
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (byte_at(text, 1) < low || byte_at(text, 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte_at(text, i))) {
            return 0;
        }
    }
    return length;
}

bool is_control_character(const char* text, std::size_t length) {
    unsigned char first = byte_at(text, 0);
    if (length == 1) {
        return first < FIRST_PRINTABLE || first == DELETE;
    }
    // C2 80 to C2 9F encode U+0080 to U+009F; C2 A0 is already outside.
    return length == 2 && first == 0xC2 && byte_at(text, 1) <= LAST_C1;
}
