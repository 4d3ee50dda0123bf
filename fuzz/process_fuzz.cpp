// The process for the fuzz targets: end_program closes the streams as the
// real one does, then jumps back into the target instead of leaving the
// process; no standard stream was closed at the start.
#include <cstdio>
#include <cstdlib>

#include "fuzz/stand_ins.h"
#include "platform/console.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/process.h"

std::jmp_buf* end_point = nullptr;
int end_status = -1;

void end_program(int status) {
    close_open_output();
    close_open_input();
    flush_console();
    if (end_point == nullptr) {
        (void)std::fprintf(stderr, "end_program(%d) outside a fuzz run\n", status);
        std::abort();
    }
    end_status = status;
    std::longjmp(*end_point, 1);
}

bool is_closed_standard_stream(int /*fd*/) {
    return false;
}

char get_switch_char() {
    return '/';
}

void reset_stand_ins() {
    end_point = nullptr;
    end_status = -1;
    console_text.clear();
    error_text.clear();
    printer_ready = true;
    printer_bytes.clear();
}
