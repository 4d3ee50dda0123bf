#include "platform/process.h"

#include <windows.h>

#include "platform/keyboard.h"

void start_program() {
    // No dialog box for a failing device (a drive without a disk, a printer
    // port): the open or write fails, and the program says so.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void end_program(int status) {
    close_everything();
    end_by_interrupt();
    ExitProcess(static_cast<UINT>(status));
}

// Windows has no switch character to ask for; "/" is its own as it was DOS's.
char get_switch_char() {
    return '/';
}
