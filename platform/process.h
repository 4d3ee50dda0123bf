// Ending the program from anywhere.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// The program's exit statuses: 1 after a complete run (or the printer reset
// that "/T" asks for), 0 for every other ending.
constexpr int EXIT_COMPLETE = 1;
constexpr int EXIT_OTHER = 0;

// Called first thing: gives standard input, output and error an open file
// each (/dev/null for any that was closed), so that no file the program opens
// later takes one of their numbers and receives console text; and ignores
// SIGPIPE, so a write to a pipe nobody reads fails like any other write.
void start_program();

// Flushes and closes every open stream, the console included, and exits with
// status.
[[noreturn]] void end_program(int status);

// Writes before, name and after to standard output as one message, then ends
// the program with status.
[[noreturn]] void end_program_saying(int status, const char* before, const char* name,
                                     const char* after);

#endif
