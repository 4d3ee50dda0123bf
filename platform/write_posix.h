// The one write loop of the POSIX platform, for its own modules: the output,
// the console, the printer's reset and the copy of a pipe's text.
//
// A descriptor that takes bytes at once costs one write(2) and nothing more.
// One that takes nothing for now (a printer offline or out of paper, a
// serial line held by XOFF, a pipe nobody reads) is waited for in ppoll,
// together with the keyboard's terminal and the interrupt signal when the
// write is the output's or the console's: an abort key typed meanwhile begins the stop, other
// keys are thrown away, and the stop's deadlines (stop.h) then bound the wait.
#ifndef BANDIX_PLATFORM_WRITE_POSIX_H
#define BANDIX_PLATFORM_WRITE_POSIX_H

#include <cstddef>

#include "platform/clock.h"
#include "platform/output.h"

// Writes count bytes to fd, the output, which the caller has made
// non-blocking. Keys are watched only while it waits. stopped when an abort
// key begins the stop during the call and every byte then went in time;
// failed with errno ETIMEDOUT when the stop's time ran out.
WriteResult write_output(int fd, const void* bytes, std::size_t count);

// Writes count bytes to fd for anything but the output (the console, a
// printer's reset): while fd takes nothing it is waited for until deadline_ms,
// keys unwatched. False when fd refuses a byte or the time runs out first
// (errno is then ETIMEDOUT). A deadline already past still hands over what fd
// takes at once.
bool write_all(int fd, const void* bytes, std::size_t count, long long deadline_ms = NO_DEADLINE);

// Writes console text to fd, which the caller has made non-blocking, or to a
// socket when by_send is set (a socket's mode is shared with other programs
// and may make a write wait in the socket: no send waits there, whatever the
// mode). While fd takes nothing it is waited for with the keys watched, as
// the output is: an abort key, or the interrupt signal, begins the stop, and
// the wait then ends by hand_over_deadline(), so that a terminal held by
// Ctrl-S or a reader that has stopped cannot keep the run from ending. False
// when fd refuses a byte or the time runs out first.
bool write_console(int fd, const void* bytes, std::size_t count, bool by_send);

#endif
