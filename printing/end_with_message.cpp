/*
 * Writes a message's three parts in order, with no joined buffer, then ends the program.
 */
#include "printing/end_with_message.h"

#include "platform/console.h"
#include "platform/process.h"

void end_program_saying(int status, const char* before, const char* name, const char* after) {
    console_write(before);
    console_write(name);
    console_write(after);
    end_program(status);
}
