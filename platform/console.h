// The console: messages on standard output, or on standard error when the
// strips go to standard output.
//
// Until the console is settled its text is held, so that nothing reaches
// standard output before it is known whether the strips go there too; text
// that must go out before (the help, a block filled) goes where the console
// is placed so far. Once settled, a terminal is written unbuffered and
// anything else in 512-byte blocks. Write failures on the console are
// ignored. After an abort key a terminal, pipe or socket that takes nothing
// holds the console's text up to HAND_OVER_MS after the key at most
// (stop.h); what it has not taken by then is lost.
//
// The messages that name a file, and the lines on standard error that say
// why, are written by the functions at the end, which show outside text
// safely (console_text.cpp, the same on every platform).
#ifndef BANDIX_PLATFORM_CONSOLE_H
#define BANDIX_PLATFORM_CONSOLE_H

#include <cstddef>

void console_write(const char* text);

// Writes to standard error at once, after any console text held or buffered
// and any error text held, so that they show in the order written.
void error_write(const char* text);

// Holds text for standard error, the lines that say why a run failed: they
// are written after the console text of their moment, when the console is
// settled or flushed (as ending the program does), on a line of their own:
// when console text on the same file (the same terminal, or standard error
// itself) ends without a newline, a newline goes first. Text beyond what can
// be held is written at once, after the console's.
void error_hold(const char* text);

// True when standard error is a terminal.
bool error_is_terminal();

// Places the console before it is settled, as the switches are read: on
// standard error when to_standard_error is set, on standard output
// otherwise. Nothing once the console is settled.
void place_console(bool to_standard_error);

// Fixes where console text goes from now on: standard error when
// to_standard_error is set, standard output otherwise. Text held until now
// goes there too.
void settle_console(bool to_standard_error);

// True when console text goes to a terminal (where it is placed, until the
// console is settled).
bool console_is_terminal();

// True when standard output is a pipe, a FIFO or a socket (the program's own
// stand-in for a closed stream aside): another program reads the console or
// the strips, as a pager or tee does, and may take the terminal at any
// moment.
bool standard_output_piped();

// Writes out whatever is held or buffered: the console's text, then the
// error text held.
void flush_console();

// True when the last console text written did not end with a newline.
bool console_line_open();

// Ends the console's line with a newline when text is on it, so that the
// next message starts a line of its own.
void console_begin_line();

// Writes a name given on the command line, or other outside text, to the
// console. On a terminal each control character is written as "?", so that
// no name can send the terminal a command: a byte below 0x20, 0x7F, a byte
// from 0x80 to 0x9F that is not part of a valid UTF-8 character, and the
// UTF-8 forms of U+0080 to U+009F. Other bytes above 127 pass as they are.
// Elsewhere the name keeps its exact bytes.
void console_write_name(const char* name);

// Writes before, name (as console_write_name does) and after to the console
// as one message.
void console_write_message(const char* before, const char* name, const char* after);

// Writes one line on standard error that says why: "bandix: ", then format
// with each "%s" replaced by the next of the count names, then a newline. It
// shows after the console text written before it and on a line of its own,
// once the console is settled or flushed, or the program ends (see
// error_hold); so a cause told while a refusal is found still follows the
// refusal's message. The names are outside text (file names, arguments,
// settings, a server's words): when standard error is a terminal their
// control characters are written as "?", as console_write_name writes them
// on the console; elsewhere their newlines and carriage returns are, so
// that the cause stays one line. The format is the program's own text.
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
