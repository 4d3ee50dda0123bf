// The one write loop of the Windows platform, for its own modules: the
// output, the console, the printer's reset and the copy of a pipe's text.
//
// A file on a disk is written at once. Anything else (a pipe, a console, a
// printer port) may take nothing for a while, and a synchronous handle
// cannot be asked whether it would wait: such a write is handed to a writer
// thread of the program's own, while the program's thread looks at the keys
// every 10 ms (for the output) and, once the stop's deadlines (stop.h) pass,
// cancels the write with CancelSynchronousIo.
#ifndef BANDIX_PLATFORM_WRITE_WIN32_H
#define BANDIX_PLATFORM_WRITE_WIN32_H

#include <windows.h>

#include <cstddef>

#include "platform/clock.h"
#include "platform/output.h"

// Set, in place of a system error, when the stop's time ran out before the
// bytes were taken.
constexpr DWORD WRITE_TIMED_OUT = ERROR_TIMEOUT;

// Writes count bytes to handle, the output; on_disk when it is a file on a
// disk. stopped when an abort key begins the stop during the call and every
// byte then went in time; failed, with GetLastError() WRITE_TIMED_OUT, when
// the stop's time ran out.
WriteResult write_output(HANDLE handle, bool on_disk, const void* bytes, std::size_t count);

// Writes count bytes to handle for anything but the output (the console, a
// printer's reset): waits until deadline_ms at most, keys unwatched. False
// when the handle refuses a byte or the time runs out first (GetLastError()
// is then WRITE_TIMED_OUT).
bool write_all(HANDLE handle, const void* bytes, std::size_t count,
               long long deadline_ms = NO_DEADLINE);

#endif
