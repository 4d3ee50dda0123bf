// The process: its start and end, its standard streams, and the switch
// character of its command line.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// Called first thing: gives each of standard input, output and error that
// was closed an open file of its own, so that no file the program opens
// later takes one of their numbers and receives console text: an end of a
// pipe of the program's own, or /dev/null only when no pipe can be made. It
// also ignores SIGPIPE and SIGXFSZ, so a write to a pipe nobody reads, or
// beyond the file size limit, fails like any other write.
void start_program();

// Flushes and closes every open stream, the console included, and exits with
// status.
[[noreturn]] void end_program(int status);

// True when fd is the file that stands in for a standard stream closed when
// the program started, as opening /dev/stdout, /dev/fd/N or /proc/self/fd/N
// reaches it (/dev/null, when it is the stand-in, under any name).
bool is_closed_standard_stream(int fd);

// The character that introduces a switch on the command line.
char get_switch_char();

#endif
