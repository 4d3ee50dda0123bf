// The run's endings other than a complete run, and the closing of the output
// that a complete run ends with. Each ending words the failure on the
// console, tells its cause on standard error, and ends the program.
#ifndef BANDIX_PRINTING_RUN_ENDINGS_H
#define BANDIX_PRINTING_RUN_ENDINGS_H

#include "platform/failure.h"
#include "platform/output.h"
#include "settings.h"

// "bandix: NAME: REASON" on standard error (the failure's place in place of
// NAME when it has one), unless the failure's cause has been told already.
void tell_failure(const char* name, const StreamFailure& failure);

// The input named could not be opened: "Invalid file NAME. BANDIX/? for
// help.", or, when its text could not be read (the copy of a pipe's),
// "Input error on NAME."; then the cause. The program goes on, so that a
// hint may follow; refuse_input also ends it, with status 0.
void tell_input_refused(const char* name, const StreamFailure& failure);
[[noreturn]] void refuse_input(const char* name, const StreamFailure& failure);

// The output named could not be opened: "Invalid output file NAME. BANDIX/?
// for help.", the cause naming the file behind the name; status 0.
[[noreturn]] void refuse_output(const char* name, const StreamFailure& failure);

// The input failed or changed during the passes: "Input error on NAME.".
[[noreturn]] void fail_input(const PrintSettings* settings);

// The output failed: "Output error on NAME.".
[[noreturn]] void fail_output(const PrintSettings* settings);

// Writes the cause of the output's failure on standard error, naming the
// file behind the output's name (for "PRN" the printer's setting).
void tell_output_failure(const PrintSettings* settings);

// Ends the run as stopped by an abort key: "terminated.", every row written
// before the key handed to the output in the stop's time, then the printer's
// reset (or its job cancelled) when the output is "PRN"; status 0.
[[noreturn]] void end_stopped_run(const PrintSettings* settings);

// Ends the run after a write that did not hand its bytes over: as stopped,
// or with the output error.
[[noreturn]] void end_after_write(const PrintSettings* settings, WriteResult result);

// Goes on after a write that handed its bytes over; ends the run otherwise.
inline void go_on_after(const PrintSettings* settings, WriteResult result) {
    if (result != WriteResult::ok) {
        end_after_write(settings, result);
    }
}

// Closes the output once every row is written. A print queue holds the whole
// job only once its end has gone through, and some file systems report a
// failed write only at the close: a failure ends the run with the output
// error, and an abort key typed while the last block waited ends it as
// stopped.
void finish_output(const PrintSettings* settings);

#endif
