#include "platform/process.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"

void start_program() {
    // A pipe nobody reads any more makes a write fail, which the program
    // reports or ignores, instead of ending it with SIGPIPE.
    (void)signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            // The numbers below fd are open by now, so fd is the lowest free one.
            int opened = open("/dev/null", O_RDWR | O_NOCTTY);
            if (opened > fd) {
                close(opened);
            }
        }
    }
}

void end_program(int status) {
    stop_keyboard();
    close_open_output();
    close_open_input();
    flush_console();
    _exit(status);
}
