#include "platform/console.h"

#include <cstring>

#include <unistd.h>

#include "platform/write_all.h"
#include "platform/write_block.h"

namespace {

WriteBlock console_block{STDOUT_FILENO, 0, {}};
int console_is_terminal = -1;  // -1 until standard output has been looked at

}  // namespace

void console_write(const char* text) {
    if (console_is_terminal < 0) {
        console_is_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    }
    std::size_t length = std::strlen(text);
    if (console_is_terminal == 1) {
        write_all(STDOUT_FILENO, text, length);
    } else {
        add_to_block(&console_block, text, length);
    }
}

void error_write(const char* text) {
    write_all(STDERR_FILENO, text, std::strlen(text));
}

void flush_console() {
    flush_block(&console_block);
}
