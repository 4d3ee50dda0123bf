// Console messages that name a file or an argument, and ending the run with
// one of them.
#ifndef BANDIX_PRINTING_CONSOLE_MESSAGES_H
#define BANDIX_PRINTING_CONSOLE_MESSAGES_H

// Writes a name given on the command line to the console. On a terminal each
// control byte (below 0x20, and 0x7F) is written as "?", so that no name can
// send the terminal a command; elsewhere the name keeps its exact bytes.
void console_write_name(const char* name);

// Writes before, name (as console_write_name does) and after to the console
// as one message.
void console_write_message(const char* before, const char* name, const char* after);

// Writes the message as console_write_message does, then ends the program
// with status.
[[noreturn]] void end_program_saying(int status, const char* before, const char* name,
                                     const char* after);

#endif
