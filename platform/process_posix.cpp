#include "platform/process.h"

#include <csignal>

#include <unistd.h>

#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"
#include "platform/standard_streams.h"

void start_program() {
    // A pipe nobody reads any more makes a write fail, which the program
    // reports or ignores, instead of ending it with SIGPIPE.
    (void)signal(SIGPIPE, SIG_IGN);
    fill_closed_standard_streams();
}

void end_program(int status) {
    stop_keyboard();
    close_open_output();
    close_open_input();
    flush_console();
    _exit(status);
}
