#include "platform/console.h"

#include <cstring>

#include <unistd.h>

#include "platform/write.h"

namespace {

// Before the console is settled, a run that goes on to print has written the
// banner alone, which the block holds; held text that fills the block belongs
// to a run that ends without an output, and goes to standard output.
WriteBlock console_block{STDOUT_FILENO, write_all, 0, {}};
bool settled = false;
bool is_terminal = false;  // of console_block.fd, once settled

}  // namespace

void console_write(const char* text) {
    std::size_t length = std::strlen(text);
    if (settled && is_terminal) {
        write_all(console_block.fd, text, length);
    } else {
        add_to_block(&console_block, text, length);
    }
}

void error_write(const char* text) {
    flush_block(&console_block);
    write_all(STDERR_FILENO, text, std::strlen(text));
}

void settle_console(bool to_standard_error) {
    console_block.fd = to_standard_error ? STDERR_FILENO : STDOUT_FILENO;
    settled = true;
    is_terminal = isatty(console_block.fd) == 1;
    if (is_terminal) {
        flush_block(&console_block);
    }
}

bool console_is_terminal() {
    return settled ? is_terminal : isatty(console_block.fd) == 1;
}

void flush_console() {
    flush_block(&console_block);
}
