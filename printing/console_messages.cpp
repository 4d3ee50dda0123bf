#include "printing/console_messages.h"

#include <cstddef>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char FIRST_C1 = 0x80;  // C1 controls: 0x80 to 0x9F, or U+0080 to U+009F
constexpr unsigned char LAST_C1 = 0x9F;
const char* const QUESTION_MARK = "?";

unsigned char byte_at(const char* text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// The length of the valid UTF-8 character that begins at text (2 to 4
// bytes), or 0 when none does: overlong forms, surrogates and code points
// above U+10FFFF are not valid. The NUL that ends text is no continuation
// byte, so nothing past it is read.
std::size_t utf8_length(const char* text) {
    unsigned char lead = byte_at(text, 0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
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

// Text gathered in pieces and handed on to a writer of NUL-terminated text,
// so that a line is written in a few calls, not byte by byte.
struct TextPieces {
    void (*write)(const char* text);
    std::size_t used;
    char bytes[256];
};

void flush_pieces(TextPieces* pieces) {
    if (pieces->used > 0) {
        pieces->bytes[pieces->used] = '\0';
        pieces->write(pieces->bytes);
        pieces->used = 0;
    }
}

void add_bytes(TextPieces* pieces, const char* bytes, std::size_t length) {
    if (pieces->used + length >= sizeof pieces->bytes) {
        flush_pieces(pieces);
    }
    for (std::size_t i = 0; i < length; ++i) {
        pieces->bytes[pieces->used++] = bytes[i];
    }
}

// The one filter of outside text. On a terminal each control character
// becomes "?"; elsewhere the text keeps its bytes.
void add_name(TextPieces* pieces, const char* name, bool on_terminal) {
    const char* at = name;
    while (*at != '\0') {
        unsigned char first = byte_at(at, 0);
        if (!on_terminal) {
            add_bytes(pieces, at, 1);
            ++at;
            continue;
        }
        std::size_t length = first < FIRST_C1 ? 1 : utf8_length(at);
        if (length == 0) {
            // A byte of no valid character: a raw C1 control, or a byte that
            // no terminal takes as a command, which passes as it is.
            add_bytes(pieces, first <= LAST_C1 ? QUESTION_MARK : at, 1);
            ++at;
            continue;
        }
        bool control = length == 1 ? first < FIRST_PRINTABLE || first == DELETE
                                   : length == 2 && first == 0xC2 && byte_at(at, 1) <= LAST_C1;
        add_bytes(pieces, control ? QUESTION_MARK : at, control ? 1 : length);
        at += length;
    }
}

void add_text(TextPieces* pieces, const char* text) {
    add_bytes(pieces, text, std::strlen(text));
}

}  // namespace

void console_write_name(const char* name) {
    TextPieces pieces{console_write, 0, {}};
    add_name(&pieces, name, console_is_terminal());
    flush_pieces(&pieces);
}

void console_write_message(const char* before, const char* name, const char* after) {
    console_write(before);
    console_write_name(name);
    console_write(after);
}

void end_program_saying(int status, const char* before, const char* name, const char* after) {
    console_write_message(before, name, after);
    end_program(status);
}

void write_cause_line(const char* format, const char* const* names, std::size_t count) {
    bool on_terminal = error_is_terminal();
    TextPieces pieces{error_hold, 0, {}};
    add_text(&pieces, "bandix: ");
    std::size_t next_name = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's' && next_name < count) {
            add_name(&pieces, names[next_name++], on_terminal);
            ++at;
        } else {
            add_bytes(&pieces, at, 1);
        }
    }
    add_text(&pieces, "\n");
    flush_pieces(&pieces);
}

void write_reason(const char* name, const char* reason) {
    write_cause("%s: %s", name, reason);
}
