// The output the strips go to, written as text.
//
// Every newline becomes a carriage return and a line feed; every other byte
// passes unchanged. The stream lives in a fixed slot, so opening it allocates
// nothing, and ending the program can flush and close whatever is still open.
// An abort key typed while the output takes nothing cuts the wait short and
// begins the stop (stop.h).
#ifndef BANDIX_PLATFORM_OUTPUT_H
#define BANDIX_PLATFORM_OUTPUT_H

#include <cstddef>

#include "platform/failure.h"
#include "platform/printer.h"

struct InputStream;
struct OutputStream;

// How a write to the output ended.
enum class WriteResult {
    ok,      // every byte handed over
    failed,  // the output refused a byte, or did not take them in time after the stop
    stopped  // an abort key typed while the output took nothing began the stop
};

// Opens path for writing, creating a file of that name or truncating the
// one there. A character device is flushed at every newline; anything else
// is written in 512-byte blocks. Returns nullptr when the path cannot be
// opened for writing or names the same file as input (which would otherwise
// be truncated before it is read); *failure then says why, when given.
OutputStream* open_output(const char* path, const InputStream* input,
                          StreamFailure* failure = nullptr);

// True when path names the file standard output writes to (the same device
// and inode, as stat finds them): /dev/stdout, /dev/fd/1, /proc/self/fd/1,
// or the file, pipe or terminal standard output goes to, by any name.
bool names_standard_output(const char* path);

// Opens standard output as the output, where it stands: never reopened by
// name, so never truncated, and a file opened for appending (>>) is appended
// to, from the position standard output has. A pipe, FIFO or terminal gets
// a description of its own for the same file (through /proc/self/fd/1), so
// that nothing the writing changes about it reaches the pipeline's other
// programs; a file, a socket, or a pipe where that cannot be done is written
// through standard output's own description, which is then never made
// non-blocking. Returns nullptr when standard output is the input's file, or
// cannot be written.
OutputStream* open_standard_output(const InputStream* input, StreamFailure* failure = nullptr);

// Opens the printer that "PRN" stands for (platform/printer.h) for writing:
// a device as open_output opens a file, but never creating it; for a queue,
// a job named after title for strips of shape, sent in 512-byte blocks.
// Returns nullptr when the printer cannot be reached or refuses the job.
OutputStream* open_printer_output(const char* title, StripShape shape, const InputStream* input,
                                  StreamFailure* failure = nullptr);

// True while the output measures what is written to it instead of writing
// it: a CUPS queue's job is told its document's length before the document
// (printer.h), so the strips are written to it twice, first to measure them.
bool output_is_measuring(const OutputStream* stream);

// Ends the measuring and begins the queue's document of the length measured:
// what is written from then on is sent. failed when the queue does not take
// the document, stopped when an abort key typed while it was begun began the
// stop.
WriteResult end_measuring(OutputStream* stream);

// Writes a row: length bytes that hold no newline, then, when newline is
// set, a newline (as CR LF). failed once any write to the output has failed
// (the stream then stays failed); stopped when an abort key typed while the
// row waited for the output began the stop: the row is still handed over,
// for as long as the stop leaves the output (stop.h).
WriteResult write_row(OutputStream* stream, const char* text, std::size_t length, bool newline);

// Hands everything buffered to the output.
WriteResult flush_output(OutputStream* stream);

// True when the output is the stand-in for a standard stream that was closed
// when the program started.
bool output_is_closed_standard_stream(const OutputStream* stream);

// Flushes and closes; failed when the flush or the close failed (some file
// systems report a failed write only at the close). For a queue, ok means
// its server holds the whole job.
WriteResult close_output(OutputStream* stream);

// Why the write, flush or close of the output that failed did: the system's
// text for its error, or the program's own words ("took nothing in time").
StreamFailure output_failure(const OutputStream* stream);

// Flushes and closes the output if it is open, ignoring failures.
void close_open_output();

// Writes bytes straight to the existing file at path (a printer device),
// opened without waiting for a serial line's carrier, waiting for it to
// take them until deadline_ms. False when it cannot be opened or does not
// take them in time; *failure then says why.
bool send_to_device(const char* path, const unsigned char* bytes, std::size_t count,
                    long long deadline_ms, StreamFailure* failure);

#endif
