#include "platform/process.h"

#include <csignal>

#include <unistd.h>

#include "platform/files_posix.h"
#include "platform/keyboard.h"

void start_program() {
    // A pipe nobody reads any more, or a file at the caller's size limit,
    // makes a write fail, which the program reports or ignores, instead of
    // ending it with SIGPIPE or SIGXFSZ.
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    fill_closed_standard_streams();
}

void end_program(int status) {
    close_everything();
    end_by_interrupt();
    _exit(status);
}

// Linux has no configurable switch character; "/" is what the help text shows.
char get_switch_char() {
    return '/';
}
