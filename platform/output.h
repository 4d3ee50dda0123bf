// The output the strips go to, written as text.
//
// Every newline becomes a carriage return and a line feed; every other byte
// passes unchanged. The stream lives in a fixed slot, so opening it allocates
// nothing, and ending the program can flush and close whatever is still open.
// Its writes go through the write loop (write.h), so an abort key cuts a
// wait for the output short.
#ifndef BANDIX_PLATFORM_OUTPUT_H
#define BANDIX_PLATFORM_OUTPUT_H

#include <cstddef>

#include "platform/write.h"

struct InputStream;
struct OutputStream;

// Opens path for writing, creating a file of that name or truncating the
// one there. A character device is flushed at every newline; anything else
// is written in 512-byte blocks. Returns nullptr when the path cannot be
// opened for writing or names the same file as input (which would otherwise
// be truncated before it is read).
OutputStream* open_output(const char* path, const InputStream* input);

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
OutputStream* open_standard_output(const InputStream* input);

// Opens the printer that "PRN" stands for (platform/printer.h) for writing:
// a device as open_output opens a file, but never creating it; for a queue,
// a job named after title, sent in 512-byte blocks. Returns nullptr when the
// printer cannot be reached or refuses the job.
OutputStream* open_printer_output(const char* title, const InputStream* input);

// Writes a row: length bytes that hold no newline, then, when newline is
// set, a newline (as CR LF). failed once any write to the output has failed
// (the stream then stays failed); stopped when an abort key typed while the
// row waited for the output began the stop: the row is still handed over,
// for as long as the stop leaves the output (write.h).
WriteResult write_row(OutputStream* stream, const char* text, std::size_t length, bool newline);

// Hands everything buffered to the output.
WriteResult flush_output(OutputStream* stream);

// True when the output is the file standard output writes to: the same pipe,
// terminal or file, under whatever name it was opened.
bool output_is_standard_output(const OutputStream* stream);

// True when the output is the stand-in for a standard stream that was closed
// when the program started.
bool output_is_closed_standard_stream(const OutputStream* stream);

// Flushes and closes; failed when the flush or the close failed (some file
// systems report a failed write only at the close). For a queue, ok means
// its server holds the whole job.
WriteResult close_output(OutputStream* stream);

// Why the last open, write, flush or close of the output that failed did:
// the system's text for its error, or the program's own words ("is the input
// file", "took nothing in time"), to follow the output's name. nullptr when
// the failure was the queue's, which has told its cause on standard error.
const char* output_failure();

// Flushes and closes the output if it is open, ignoring failures.
void close_open_output();

// Writes bytes straight to the existing file at path (a printer device),
// opened without waiting for a serial line's carrier, waiting for it to
// take them until deadline_ms. False when it cannot be opened or does not
// take them in time; errno then tells why (ETIMEDOUT for the time).
bool send_to_device(const char* path, const unsigned char* bytes, std::size_t count,
                    long long deadline_ms);

#endif
