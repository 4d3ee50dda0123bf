// Standard input, output and error that were closed when the program started.
#ifndef BANDIX_PLATFORM_STANDARD_STREAMS_H
#define BANDIX_PLATFORM_STANDARD_STREAMS_H

// Gives each closed standard stream an open file, so that no file the
// program opens later takes its number and receives console text: an end of
// a pipe of the program's own. Only when no pipe can be made is it /dev/null,
// which then counts as a closed standard stream under any name.
void fill_closed_standard_streams();

// True when fd is the file that stands in for a closed standard stream, as
// opening /dev/stdout, /dev/fd/N or /proc/self/fd/N reaches it.
bool is_closed_standard_stream(int fd);

// True when fd writes to the same file as standard output (the same device
// and inode: the same pipe, terminal or file).
bool is_standard_output_file(int fd);

#endif
