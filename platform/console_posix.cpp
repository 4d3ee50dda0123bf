#include "platform/console.h"

#include <cstring>

#include <unistd.h>

#include "platform/write_all.h"

namespace {

constexpr std::size_t CONSOLE_BLOCK_SIZE = 512;

char console_block[CONSOLE_BLOCK_SIZE];
std::size_t console_used = 0;
int console_is_terminal = -1;  // -1 until standard output has been looked at

void put_console(const char* text, std::size_t length) {
    while (length > 0) {
        std::size_t room = CONSOLE_BLOCK_SIZE - console_used;
        std::size_t take = length < room ? length : room;
        std::memcpy(console_block + console_used, text, take);
        console_used += take;
        text += take;
        length -= take;
        if (console_used == CONSOLE_BLOCK_SIZE) {
            flush_console();
        }
    }
}

}  // namespace

void console_write(const char* text) {
    if (console_is_terminal < 0) {
        console_is_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    }
    std::size_t length = std::strlen(text);
    if (console_is_terminal == 1) {
        write_all(STDOUT_FILENO, text, length);
    } else {
        put_console(text, length);
    }
}

void error_write(const char* text) {
    write_all(STDERR_FILENO, text, std::strlen(text));
}

void flush_console() {
    if (console_used > 0) {
        write_all(STDOUT_FILENO, console_block, console_used);
        console_used = 0;
    }
}
