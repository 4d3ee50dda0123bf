// Starting and ending the process.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// Called first thing: gives each of standard input, output and error that
// was closed an open file of its own (see standard_streams.h), so that no
// file the program opens later takes one of their numbers and receives
// console text; and ignores SIGPIPE and SIGXFSZ, so a write to a pipe nobody
// reads, or beyond the file size limit, fails like any other write.
void start_program();

// Flushes and closes every open stream, the console included, and exits with
// status.
[[noreturn]] void end_program(int status);

#endif
