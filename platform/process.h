// Ending the program from anywhere.
#ifndef BANDIX_PLATFORM_PROCESS_H
#define BANDIX_PLATFORM_PROCESS_H

// Flushes and closes every open stream, the console included, and exits with
// status.
[[noreturn]] void end_program(int status);

// Writes before, name and after to standard output as one message, then ends
// the program with status.
[[noreturn]] void end_program_saying(int status, const char* before, const char* name,
                                     const char* after);

#endif
