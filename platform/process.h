// The process: its start and end, and the switch character of its command
// line.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// Called first thing: gives each standard stream that was closed a file of
// its own, so that no file the program opens later receives console text,
// and makes a write to a pipe nobody reads, or beyond the file size limit,
// fail like any other write instead of ending the program.
void start_program();

// Flushes and closes every open stream, the console included (see
// close_everything), and exits with status; a run stopped by an interrupt
// signal ends by that signal instead.
[[noreturn]] void end_program(int status);

// What every ending does before the process goes, in this order: the output
// first (while its last block waits for it, an abort key still cuts the wait
// short), then the input, the terminal's mode, and the console.
void close_everything();

// The character that introduces a switch on the command line.
char get_switch_char();

#endif
