// A write that waits for its descriptor only until a given moment.
#ifndef BANDIX_PLATFORM_WRITE_UNTIL_H
#define BANDIX_PLATFORM_WRITE_UNTIL_H

#include <cstddef>

// Milliseconds on a clock that only moves forward; the moments below are on it.
long long monotonic_ms();

// Writes count bytes to the file descriptor, which it makes non-blocking,
// waiting for it to take them until the clock reads deadline_ms. A deadline
// already past still hands over what the descriptor takes at once. False
// when the descriptor refuses a byte or the time runs out first.
bool write_until(int fd, const void* bytes, std::size_t count, long long deadline_ms);

#endif
