// Writes to the output that an abort key can cut short.
//
// A write to the output blocks while the output takes no bytes (a printer
// offline or out of paper, a serial line held by XOFF, a pipe nobody reads),
// as any write does. An abort key typed meanwhile (ESC, Ctrl-C, or SIGINT)
// is seen all the same and begins the stop; other keys typed meanwhile are
// thrown away. Once the stop has begun, the output has until HAND_OVER_MS
// after it to take what it is still given, and is given up on after that.
#ifndef BANDIX_PLATFORM_OUTPUT_WRITE_H
#define BANDIX_PLATFORM_OUTPUT_WRITE_H

#include <cstddef>

constexpr int HAND_OVER_MS = 1000;

// Writes count bytes to fd, the output. False when fd refuses a byte, or when
// the stop has begun and fd has not taken them in time.
bool write_output(int fd, const void* bytes, std::size_t count);

// Begins the stop, for an abort key read between rows; nothing when it has
// begun already.
void begin_stop();

bool stop_begun();

// The moment the stop began, on the clock of write_until.h.
long long stop_began_at();

#endif
