// Ending the run with one console message.
#ifndef BANDIX_PRINTING_END_WITH_MESSAGE_H
#define BANDIX_PRINTING_END_WITH_MESSAGE_H

// Writes before, name and after to the console as one message, then ends the
// program with status.
[[noreturn]] void end_program_saying(int status, const char* before, const char* name,
                                     const char* after);

#endif
