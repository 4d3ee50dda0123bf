#include "platform/process.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/text_stream.h"

void end_program(int status) {
    stop_keyboard();
    close_all_streams();
    flush_console();
    _exit(status);
}

void end_program_saying(int status, const char* before, const char* name, const char* after) {
    console_write(before);
    console_write(name);
    console_write(after);
    end_program(status);
}
