// Text streams: the input file and the output the strips go to.
//
// Reading drops every carriage return and stops at a Ctrl-Z (0x1A); writing
// turns every newline into a carriage return and a line feed. Every other
// byte, NUL included, passes unchanged. The streams live in fixed slots, so
// opening one allocates nothing, and ending the program can find and flush
// whatever is still open.
#ifndef BANDIX_PLATFORM_TEXT_STREAM_H
#define BANDIX_PLATFORM_TEXT_STREAM_H

#include <cstddef>

struct InputStream;
struct OutputStream;

// Opens a regular file for reading; nullptr when it cannot be opened or is
// not a regular file (a directory, FIFO or device cannot be read once per
// strip).
InputStream* open_input(const char* path);

// Positions the input at its beginning again; false when it cannot.
bool rewind_input(InputStream* stream);

// Reads one line into buffer, as much as fits in size - 1 bytes, up to and
// including its newline, and terminates it with a NUL. Returns the number of
// bytes stored, 0 at the end of the input, or -1 after a read error.
int read_line(InputStream* stream, char* buffer, int size);

// Reads one line as read_line does, without copying it when it lies whole in
// the block already read: *line then points at it there, valid until the next
// read, rewind or close. Otherwise the line is read into buffer just as
// read_line stores it, and *line points at buffer. Returns what read_line
// would return.
int read_line_in_place(InputStream* stream, char* buffer, int size, const char** line);

void close_input(InputStream* stream);

enum class OutputOpening {
    create_or_truncate,  // an ordinary file name
    existing_only,       // a device: never created or truncated
};

// Opens path for writing. A character device is flushed at every newline;
// anything else is written in 512-byte blocks. Returns nullptr when the path
// cannot be opened for writing or names the same file as input (which would
// otherwise be truncated before it is read).
OutputStream* open_output(const char* path, OutputOpening opening, const InputStream* input);

// Writes length bytes, each newline as CR LF. Returns false once any write
// to the file has failed; the stream then stays failed.
bool write_text(OutputStream* stream, const char* text, std::size_t length);

// Writes a row: length bytes that hold no newline, then CR LF when newline
// is set. The bytes are those of write_text on the text and its newline,
// without the search for newlines.
bool write_row(OutputStream* stream, const char* text, std::size_t length, bool newline);

// Hands everything buffered to the file; false when that fails.
bool flush_output(OutputStream* stream);

// Flushes and closes; false when the flush or the close failed.
bool close_output(OutputStream* stream);

// Flushes and closes every stream still open, ignoring failures.
void close_all_streams();

#endif
