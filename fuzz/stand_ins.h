// What the fuzz targets put in place of the process, console and printer:
// ending the program jumps back into the target, console text and printer
// bytes are kept in memory to be checked.
#ifndef BANDIX_FUZZ_STAND_INS_H
#define BANDIX_FUZZ_STAND_INS_H

#include <csetjmp>
#include <string>

// Where end_program jumps to, with 1 as setjmp's value; nullptr outside a run.
// The program's logic holds no objects with destructors, so the jump skips
// nothing that needs running.
extern std::jmp_buf* end_point;
extern int end_status;  // the status end_program was called with

extern std::string console_text;  // everything console_write wrote
extern std::string error_text;    // everything error_write wrote

extern bool printer_ready;         // whether the printer reset succeeds
extern std::string printer_bytes;  // everything sent to the printer

void reset_stand_ins();

#endif
