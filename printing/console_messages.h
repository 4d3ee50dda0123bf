// Console messages that name a file or an argument, ending the run with one
// of them, and the lines on standard error that say why.
#ifndef BANDIX_PRINTING_CONSOLE_MESSAGES_H
#define BANDIX_PRINTING_CONSOLE_MESSAGES_H

#include <cstddef>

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

// Writes one line on standard error that says why: "bandix: ", then format
// with each "%s" replaced by the next of the count names, then a newline. It
// shows after the console text written before it and on a line of its own,
// once the console is settled or flushed, or the program ends (see
// error_hold); so a cause told while a refusal is found still follows the
// refusal's message. The names are outside text (file
// names, arguments, settings, a server's words): when standard error is a
// terminal their control characters are written as "?", as console_write_name
// writes them on the console. The format is the program's own text.
void write_cause_line(const char* format, const char* const* names, std::size_t count);

// write_cause_line with its names listed: write_cause("unknown switch %s", name).
template <class... Names>
void write_cause(const char* format, const Names&... names) {
    const char* const list[] = {names..., nullptr};
    write_cause_line(format, list, sizeof...(names));
}

// "bandix: NAME: REASON", the usual cause: reason is the system's text for
// an error number, or a few words of the program's own ("is the input file").
void write_reason(const char* name, const char* reason);

#endif
