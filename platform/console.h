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
// (write.h); what it has not taken by then is lost.
#ifndef BANDIX_PLATFORM_CONSOLE_H
#define BANDIX_PLATFORM_CONSOLE_H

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

#endif
