#include "printing/console_messages.h"

#include <cstddef>

#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;

}  // namespace

void console_write_name(const char* name) {
    if (!console_is_terminal()) {
        console_write(name);
        return;
    }
    char piece[64];
    std::size_t used = 0;
    for (const char* at = name; *at != '\0'; ++at) {
        auto byte = static_cast<unsigned char>(*at);
        piece[used++] = byte < FIRST_PRINTABLE || byte == DELETE ? '?' : *at;
        if (used == sizeof piece - 1) {
            piece[used] = '\0';
            console_write(piece);
            used = 0;
        }
    }
    piece[used] = '\0';
    console_write(piece);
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
