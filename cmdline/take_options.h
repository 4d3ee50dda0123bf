// The option loop of command handling: the switches into the settings.
#ifndef BANDIX_CMDLINE_TAKE_OPTIONS_H
#define BANDIX_CMDLINE_TAKE_OPTIONS_H

#include <cstdint>

#include "settings.h"

// Scans the switches into settings until the options end; the scanner's
// next_arg then indexes the first argument after them. An "/F" name too long
// for output_name is kept aside in unfit_output_name, to be refused when the
// output is opened. Each "/F" places the console (on standard error when it
// names standard output's file), so that the help, which ends the program
// from here as "/T" does, goes where the run's console goes.
void take_options(int16_t count, char* const* vector, PrintSettings* settings,
                  const char** unfit_output_name);

#endif
