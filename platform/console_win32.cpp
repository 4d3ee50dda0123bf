#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include "platform/files_win32.h"
#include "platform/stop.h"
#include "platform/write_block.h"
#include "platform/write_win32.h"

namespace {

// Before the console is settled, a run has written the banner alone, which
// the block holds; held text that fills the block (the help) belongs to a
// run that ends while its switches are read, and goes where they placed it.
DWORD console_which = STD_OUTPUT_HANDLE;
WriteBlock console_block{0, {}};
bool settled = false;
bool is_terminal = false;  // of the console's handle, once settled
bool line_open = false;    // the last console text did not end with a newline
// Lines for standard error waiting for the console's text before them; a
// cause names a file, whose path may take up to 4,095 bytes.
char held_errors[8192];
std::size_t held_used = 0;

// Writes console text to a standard handle. After an abort key it has the
// output's time, up to HAND_OVER_MS after the key: a console held by a
// selection, or a pipe nobody reads, must not keep the run from ending.
// What it has not taken by then is lost.
void console_send(DWORD which, const char* bytes, std::size_t count) {
    HANDLE handle = standard_handle(which);
    if (count == 0 || handle == nullptr) {
        return;
    }
    write_all(handle, bytes, count, hand_over_deadline());
}

void flush_block() {
    std::size_t used = console_block.used;
    console_block.used = 0;
    console_send(console_which, console_block.bytes, used);
}

bool hand_on_block(void* /*context*/) {
    flush_block();
    return true;  // write failures on the console are ignored
}

void add_to_block(const char* text, std::size_t length) {
    add_through_block(console_block.bytes, WRITE_BLOCK_SIZE, &console_block.used, text, length,
                      hand_on_block, nullptr);
}

// True when console text and standard error reach the same file or console.
bool console_shares_error_file() {
    HANDLE console = standard_handle(console_which);
    HANDLE error = standard_handle(STD_ERROR_HANDLE);
    return console_which == STD_ERROR_HANDLE || same_file_open(console, error) ||
           (is_console(console) && is_console(error));
}

}  // namespace

void console_write(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0) {
        line_open = text[length - 1] != '\n';
    }
    if (settled && is_terminal) {
        console_send(console_which, text, length);
    } else {
        add_to_block(text, length);
    }
}

void error_write(const char* text) {
    flush_console();
    console_send(STD_ERROR_HANDLE, text, std::strlen(text));
}

void error_hold(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > sizeof held_errors - held_used) {
        flush_console();
    }
    if (length > sizeof held_errors) {
        console_send(STD_ERROR_HANDLE, text, length);
        return;
    }
    std::copy_n(text, length, held_errors + held_used);
    held_used += length;
}

bool error_is_terminal() {
    return is_console(standard_handle(STD_ERROR_HANDLE));
}

void place_console(bool to_standard_error) {
    if (!settled) {
        console_which = to_standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    }
}

void settle_console(bool to_standard_error) {
    console_which = to_standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    settled = true;
    is_terminal = is_console(standard_handle(console_which));
    if (is_terminal || held_used > 0) {
        flush_console();
    }
}

bool standard_output_piped() {
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    return output != nullptr && GetFileType(output) == FILE_TYPE_PIPE;
}

bool console_is_terminal() {
    return settled ? is_terminal : is_console(standard_handle(console_which));
}

void flush_console() {
    flush_block();
    if (held_used == 0) {
        return;
    }
    if (console_shares_error_file()) {
        if (line_open) {
            console_send(STD_ERROR_HANDLE, "\n", 1);
        }
        line_open = false;  // the held lines end with a newline
    }
    console_send(STD_ERROR_HANDLE, held_errors, held_used);
    held_used = 0;
}

bool console_line_open() {
    return line_open;
}
