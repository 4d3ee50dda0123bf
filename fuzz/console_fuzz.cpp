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

void flush_console() {}
