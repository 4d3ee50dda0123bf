// end_program for the fuzz targets: closes the streams as the real one does,
// then jumps back into the target instead of leaving the process.
#include <cstdio>
#include <cstdlib>

#include "fuzz/stand_ins.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/text_stream.h"

std::jmp_buf* end_point = nullptr;
int end_status = -1;

void end_program(int status) {
    close_all_streams();
    flush_console();
    if (end_point == nullptr) {
        (void)std::fprintf(stderr, "end_program(%d) outside a fuzz run\n", status);
        std::abort();
    }
    end_status = status;
    std::longjmp(*end_point, 1);
}

void end_program_saying(int status, const char* before, const char* name, const char* after) {
    console_write(before);
    console_write(name);
    console_write(after);
    end_program(status);
}

void reset_stand_ins() {
    end_point = nullptr;
    end_status = -1;
    console_text.clear();
    error_text.clear();
    printer_ready = true;
    printer_bytes.clear();
}
