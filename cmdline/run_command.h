// Command handling: the program's run from banner to "finished.".
#ifndef BANDIX_CMDLINE_COMMAND_H
#define BANDIX_CMDLINE_COMMAND_H

#include <cstdint>

// Runs the program on its arguments (entry 0 is the program's path). Returns
// 1 after a complete run; every other ending leaves the program from inside.
int run_command(int16_t count, char* const* vector);

#endif
