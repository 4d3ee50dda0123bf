// The input file, read as text once per strip.
//
// Reading drops every carriage return and stops at a Ctrl-Z (0x1A); every
// other byte, NUL included, passes unchanged. The stream lives in a fixed
// slot, so opening it allocates nothing, and ending the program can close
// whatever is still open.
#ifndef BANDIX_PLATFORM_INPUT_H
#define BANDIX_PLATFORM_INPUT_H

#include "platform/failure.h"

struct InputStream;

// Opens the input for reading: a regular file as it is; a pipe, a FIFO or a
// socket (/dev/stdin, <(command), a named FIFO, opened as cat opens it,
// waiting for a writer, and waited for when another program has made it
// non-blocking) is first read to its end into an unnamed temporary file (in
// $TMPDIR, else /tmp), which is then read once per strip as a file is.
// nullptr when it cannot be opened, is a directory or a device (which cannot
// be read once per strip), is a pipe that the program itself writes as its
// standard output or error (which would never end), or its copy failed (a
// full disk, a read error: *failure is then while_reading, and its place is
// the temporary folder when the copy could not be made or written there);
// *failure says why, when given.
InputStream* open_input(const char* path, StreamFailure* failure = nullptr);

// Positions the input at its beginning for a pass over it. The first call
// notes the file's size, modification time and change time; a later call
// returns false when any differs from what it noted, as when the file was
// appended to, truncated or rewritten meanwhile (its strips would no longer
// line up), its modification time put back or not, and when the input
// cannot be positioned.
bool rewind_input(InputStream* stream);

// At the end of a pass: false when the file's size, modification time or
// change time differs from what the first rewind noted, or the file cannot
// be looked at.
bool input_unchanged(InputStream* stream);

// Reads the next line: its bytes up to and including its newline, at most
// size - 1 of them. *line points at the line: into the stream's own block
// when the line lies whole in it (valid until the next read, rewind or
// close), otherwise into buffer, where the line is copied and ended with a
// NUL. Returns the line's length, 0 at the end of the input, or -1 after a
// read error.
int read_line(InputStream* stream, char* buffer, int size, const char** line);

void close_input(InputStream* stream);

// Why the rewind_input, input_unchanged or read_line that failed did: the
// system's text for its error, or the program's own words ("changed while it
// was printed"), to follow the file's name.
StreamFailure input_failure(const InputStream* stream);

// Closes the input if it is open.
void close_open_input();

// True when standard input is a pipe, a FIFO, a socket or a regular file (not
// the stand-in of a stream closed at start): text that /dev/stdin would print.
bool standard_input_holds_text();

// True when path names something (a file, a folder, a device; a link is
// followed), whether or not it can be read.
bool name_exists(const char* path);

#endif
