#include "platform/process.h"

#include <csignal>

#include <unistd.h>

#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"
#include "platform/standard_streams.h"

void start_program() {
    // A pipe nobody reads any more, or a file at the caller's size limit,
    // makes a write fail, which the program reports or ignores, instead of
    // ending it with SIGPIPE or SIGXFSZ.
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    fill_closed_standard_streams();
}

void end_program(int status) {
    // The output first: while its last block waits for it, an abort key
    // still cuts the wait short.
    close_open_output();
    close_open_input();
    stop_keyboard();
    flush_console();
    _exit(status);
}
