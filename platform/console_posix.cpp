#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/write.h"

namespace {

// Before the console is settled, a run has written the banner alone, which
// the block holds; held text that fills the block (the help) belongs to a
// run that ends while its switches are read, and goes where they placed it.
int console_fd = STDOUT_FILENO;
WriteBlock console_block{0, {}};
bool settled = false;
bool is_terminal = false;  // of console_fd, once settled
bool line_open = false;    // the last console text did not end with a newline
// Lines for standard error waiting for the console's text before them; a
// cause names a file, whose path may take up to 4,095 bytes.
char held_errors[8192];
std::size_t held_used = 0;

void flush_block() {
    std::size_t used = console_block.used;
    console_block.used = 0;
    write_all(console_fd, console_block.bytes, used);
}

void add_to_block(const char* text, std::size_t length) {
    while (length > 0) {
        std::size_t taken = fill_block(&console_block, text, length);
        text += taken;
        length -= taken;
        if (console_block.used == WRITE_BLOCK_SIZE) {
            flush_block();
        }
    }
}

// True when console text and standard error reach the same file.
bool console_shares_error_file() {
    if (console_fd == STDERR_FILENO) {
        return true;
    }
    struct stat console_status {};
    struct stat error_status {};
    return fstat(console_fd, &console_status) == 0 && fstat(STDERR_FILENO, &error_status) == 0 &&
           console_status.st_dev == error_status.st_dev &&
           console_status.st_ino == error_status.st_ino;
}

}  // namespace

void console_write(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0) {
        line_open = text[length - 1] != '\n';
    }
    if (settled && is_terminal) {
        write_all(console_fd, text, length);
    } else {
        add_to_block(text, length);
    }
}

void error_write(const char* text) {
    flush_console();
    write_all(STDERR_FILENO, text, std::strlen(text));
}

void error_hold(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > sizeof held_errors - held_used) {
        flush_console();
    }
    if (length > sizeof held_errors) {
        write_all(STDERR_FILENO, text, length);
        return;
    }
    std::copy_n(text, length, held_errors + held_used);
    held_used += length;
}

bool error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void place_console(bool to_standard_error) {
    if (!settled) {
        console_fd = to_standard_error ? STDERR_FILENO : STDOUT_FILENO;
    }
}

void settle_console(bool to_standard_error) {
    console_fd = to_standard_error ? STDERR_FILENO : STDOUT_FILENO;
    settled = true;
    is_terminal = isatty(console_fd) == 1;
    if (is_terminal || held_used > 0) {
        flush_console();
    }
}

bool standard_output_piped() {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) &&
           !is_closed_standard_stream(STDOUT_FILENO);
}

bool console_is_terminal() {
    return settled ? is_terminal : isatty(console_fd) == 1;
}

void flush_console() {
    flush_block();
    if (held_used == 0) {
        return;
    }
    if (console_shares_error_file()) {
        if (line_open) {
            write_all(STDERR_FILENO, "\n", 1);
        }
        line_open = false;  // the held lines end with a newline
    }
    write_all(STDERR_FILENO, held_errors, held_used);
    held_used = 0;
}
