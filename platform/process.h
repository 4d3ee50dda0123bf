// Starting and ending the process.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// Called first thing: gives standard input, output and error an open file
// each (/dev/null for any that was closed), so that no file the program opens
// later takes one of their numbers and receives console text; and ignores
// SIGPIPE, so a write to a pipe nobody reads fails like any other write.
void start_program();

// Flushes and closes every open stream, the console included, and exits with
// status.
[[noreturn]] void end_program(int status);

#endif
