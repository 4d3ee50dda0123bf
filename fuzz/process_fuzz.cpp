// The process for the fuzz targets: end_program closes everything as the
// real one does, then jumps back into the target instead of leaving the
// process.
#include <cstdio>
#include <cstdlib>

#include "fuzz/stand_ins.h"
#include "platform/process.h"

std::jmp_buf* end_point = nullptr;
int end_status = -1;

void end_program(int status) {
    close_everything();
    if (end_point == nullptr) {
        (void)std::fprintf(stderr, "end_program(%d) outside a fuzz run\n", status);
        std::abort();
    }
    end_status = status;
    std::longjmp(*end_point, 1);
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
