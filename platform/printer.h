// The printer that stands for the output name "PRN".
//
// The build fixes where it is: the path of a character device, or, in a
// build for CUPS, "cups:" with an optional queue and "@" server, which makes
// each run a raw job on that queue.
#ifndef BANDIX_PLATFORM_PRINTER_H
#define BANDIX_PLATFORM_PRINTER_H

#include <cstddef>

struct InputStream;

// True for a setting that names a CUPS queue: one that begins with "cups:".
inline bool is_queue_setting(const char* setting) {
    const char* prefix = "cups:";
    while (*prefix != '\0' && *setting == *prefix) {
        ++setting;
        ++prefix;
    }
    return *prefix == '\0';
}

// The printer the build fixes, as the calls below take it.
const char* printer_setting();

// A run's output reaches the printer as one job at a time: open_printer,
// write_printer as often as need be, then close_printer, or cancel_printer
// when the run is stopped from the keyboard. printer is a setting as the
// build takes it.

// Starts a job on printer named "bandix: " and title. False when the
// printer cannot be reached or refuses the job, or is a device that is the
// same file as input (which would be written over while it is read); a line
// on standard error may then name the cause.
bool open_printer(const char* printer, const char* title, const InputStream* input);

// True when the job should get each row at once (a device); false when its
// rows go in whole blocks (a queue, whose spooler prints nothing before the
// job is whole anyway).
bool printer_takes_each_row();

// Hands bytes to the job; a device is written as the output is
// (write.h), so an abort key cuts a wait for it short. False once
// anything could not be handed over.
bool write_printer(const void* bytes, std::size_t count);

// Ends the job: true when the printer holds all of it, or for a queue when
// its server confirmed the whole job and it was released to print. A queue's
// job that failed is cancelled instead, or stays held when it cannot be, and
// false; after an abort key it is left for cancel_printer.
bool close_printer();

// Gives up the job after an abort key so that no more of it prints: a queue
// cancels the job by deadline_ms, or leaves it held, and nothing of it
// prints; a device, which has every row written so far, gets reset as its
// bytes, as reset_printer_with sends them. False when that failed.
bool cancel_printer(const unsigned char* reset, std::size_t count, long long deadline_ms);

// Resets printer with bytes: a queue gets bytes as a job of their own, of
// the highest priority, and then this user's unfinished jobs of this
// program are cancelled; a device
// gets them at once, and is waited for only until deadline_ms on the clock of
// write.h (a queue's server has waits of its own). False when any step
// failed or the device did not take the bytes in time.
bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count,
                        long long deadline_ms);

#endif
