// Console messages that name a file or an argument, and ending the run with
// one of them.
#ifndef BANDIX_PRINTING_CONSOLE_MESSAGES_H
#define BANDIX_PRINTING_CONSOLE_MESSAGES_H

// Writes a name given on the command line, or other outside text, to the
// console. On a terminal each control character is written as "?", so that
// no name can send the terminal a command: a byte below 0x20, 0x7F, a byte
// from 0x80 to 0x9F that is not part of a valid UTF-8 character, and the
// UTF-8 forms of U+0080 to U+009F (which some terminals obey as CSI, OSC and
// the like). Other bytes above 127 pass as they are. Elsewhere the name keeps
// its exact bytes.
void console_write_name(const char* name);

// Writes before, name (as console_write_name does) and after to the console
// as one message.
void console_write_message(const char* before, const char* name, const char* after);

// Writes the message as console_write_message does, then ends the program
// with status.
[[noreturn]] void end_program_saying(int status, const char* before, const char* name,
                                     const char* after);

#endif
