// Descriptors and file identity, for the POSIX platform's own modules.
#ifndef BANDIX_PLATFORM_FILES_POSIX_H
#define BANDIX_PLATFORM_FILES_POSIX_H

#include <sys/types.h>

struct InputStream;

// A file as the system knows it, whatever name or link reached it.
struct FileId {
    dev_t device;
    ino_t inode;
};

// The file open at fd, or at path (following links); false when it cannot be
// looked at.
bool file_id_of(int fd, FileId* id);
bool file_id_at(const char* path, FileId* id);

bool same_file(const FileId& a, const FileId& b);

// True when descriptors a and b reach the same file.
bool same_file_open(int a, int b);

// Sets or clears O_NONBLOCK on fd's open file description; false when that
// fails.
bool set_nonblocking(int fd, bool nonblocking);

// Gives each of standard input, output and error that is closed an open
// file of its own, so that no file the program opens later takes one of
// their numbers and receives console text: an end of a pipe of the program's
// own, or /dev/null only when no pipe can be made.
void fill_closed_standard_streams();

// True when fd is the file that stands in for a standard stream closed when
// the program started, as opening /dev/stdout, /dev/fd/N or /proc/self/fd/N
// reaches it (/dev/null, when it is the stand-in, under any name).
bool is_closed_standard_stream(int fd);

// True when the open file descriptor fd is the input's file, under whatever
// name or link it was opened (input_posix.cpp).
bool is_input_file(const InputStream* stream, int fd);

#endif
