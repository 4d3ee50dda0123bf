// The console for the fuzz targets: text is kept, not written.
#include "fuzz/stand_ins.h"
#include "platform/console.h"

std::string console_text;
std::string error_text;

void console_write(const char* text) {
    console_text += text;
}

void error_write(const char* text) {
    error_text += text;
}

void error_hold(const char* text) {
    error_text += text;
}

bool error_is_terminal() {
    return false;
}

void place_console(bool /*to_standard_error*/) {}

void settle_console(bool /*to_standard_error*/) {}

// Names keep their exact bytes, so the targets can check them.
bool console_is_terminal() {
    return false;
}

void flush_console() {}

bool console_line_open() {
    return !console_text.empty() && console_text.back() != '\n';
}
