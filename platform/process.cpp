#include "platform/process.h"

#include "platform/console.h"
#include "platform/input.h"
#include "platform/keyboard.h"
#include "platform/output.h"

void close_everything() {
    close_open_output();
    close_open_input();
    stop_keyboard();
    flush_console();
}
