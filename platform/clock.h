// The program's clock: milliseconds that only move forward.
#ifndef BANDIX_PLATFORM_CLOCK_H
#define BANDIX_PLATFORM_CLOCK_H

#include <climits>

// Milliseconds on a clock that only moves forward; every deadline is on it.
long long monotonic_ms();

constexpr long long NO_DEADLINE = LLONG_MAX;

#endif
