// The console's messages that name outside text, and the cause lines on
// standard error: the same on every platform, on top of console_write and
// error_hold.
#include <cstddef>
#include <cstring>

#include "platform/console.h"
#include "platform/utf8.h"

namespace {

constexpr unsigned char LAST_C1 = 0x9F;
const char* const QUESTION_MARK = "?";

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

void add_to_pieces(TextPieces* pieces, const char* bytes, std::size_t length) {
    if (pieces->used + length >= sizeof pieces->bytes) {
        flush_pieces(pieces);
    }
    for (std::size_t i = 0; i < length; ++i) {
        pieces->bytes[pieces->used++] = bytes[i];
    }
}

// How outside text is shown: as it is, as it is but on one line (a cause
// line, which a log or a script reads line by line), or safe on a terminal.
enum class Shown { exact, on_one_line, on_terminal };

bool is_line_break(char byte) {
    return byte == '\n' || byte == '\r';
}

// The one filter of outside text. On a terminal each control character
// becomes "?"; on one line each newline and carriage return does; elsewhere
// the text keeps its bytes.
void add_name(TextPieces* pieces, const char* name, Shown shown) {
    const char* at = name;
    while (*at != '\0') {
        if (shown != Shown::on_terminal) {
            bool hidden = shown == Shown::on_one_line && is_line_break(*at);
            add_to_pieces(pieces, hidden ? QUESTION_MARK : at, 1);
            ++at;
            continue;
        }
        std::size_t length = utf8_length(at);
        if (length == 0) {
            // A byte of no valid character: a raw C1 control, or a byte that
            // no terminal takes as a command, which passes as it is.
            bool raw_c1 = static_cast<unsigned char>(*at) <= LAST_C1;
            add_to_pieces(pieces, raw_c1 ? QUESTION_MARK : at, 1);
            ++at;
            continue;
        }
        bool control = is_control_character(at, length);
        add_to_pieces(pieces, control ? QUESTION_MARK : at, control ? 1 : length);
        at += length;
    }
}

void add_text(TextPieces* pieces, const char* text) {
    add_to_pieces(pieces, text, std::strlen(text));
}

}  // namespace

void console_write_name(const char* name) {
    TextPieces pieces{console_write, 0, {}};
    add_name(&pieces, name, console_is_terminal() ? Shown::on_terminal : Shown::exact);
    flush_pieces(&pieces);
}

void console_write_message(const char* before, const char* name, const char* after) {
    console_write(before);
    console_write_name(name);
    console_write(after);
}

void console_begin_line() {
    if (console_line_open()) {
        console_write("\n");
    }
}

void write_cause_line(const char* format, const char* const* names, std::size_t count) {
    Shown shown = error_is_terminal() ? Shown::on_terminal : Shown::on_one_line;
    TextPieces pieces{error_hold, 0, {}};
    add_text(&pieces, "bandix: ");
    std::size_t next_name = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's' && next_name < count) {
            add_name(&pieces, names[next_name++], shown);
            ++at;
        } else {
            add_to_pieces(&pieces, at, 1);
        }
    }
    add_text(&pieces, "\n");
    flush_pieces(&pieces);
}

void write_reason(const char* name, const char* reason) {
    write_cause("%s: %s", name, reason);
}
