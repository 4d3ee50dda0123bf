// The stop that an abort key begins: whether it has begun, when, the
// deadlines it sets, and how an output in the middle of a row finishes it.
//
// An abort key (ESC, Ctrl-C, or SIGINT) begins the stop, read between rows
// or during a wait for the output or a print server. From then on the output
// and the console have until HAND_OVER_MS after the key to take what they
// are still given, and the whole stop, the printer's reset included, ends by
// STOP_MS after it. An output given up in the middle of a row gets up to
// ROW_FINISH_MS more for the rest of that row alone, for as long as it takes
// a byte (or its reader drains one) at least every ROW_PROGRESS_MS: an
// output that is merely slow ends on a whole row.
//
// Portable: the waits themselves are the platform's (write_posix.h).
#ifndef BANDIX_PLATFORM_STOP_H
#define BANDIX_PLATFORM_STOP_H

#include <cstddef>

constexpr int HAND_OVER_MS = 1000;
constexpr int STOP_MS = 2000;
constexpr int ROW_FINISH_MS = 1000;
constexpr int ROW_PROGRESS_MS = 100;

// Begins the stop, now; nothing when it has begun already.
void begin_stop();

bool stop_begun();

// The moment the stop began (monotonic_ms).
long long stop_began_at();

// The moment a wait must end by: HAND_OVER_MS after the key once the stop
// has begun, NO_DEADLINE before.
long long hand_over_deadline();

// For a wait that watches the keys (for the output, or a print server's
// answer): reads the keys that wait, throwing away all but an abort key,
// which begins the stop. True when the stop has begun, now or before.
bool stop_asked();

// The output's row: the last byte the output took ended a row (a newline or
// a form feed), or it has taken nothing yet.
void note_output_took(const char* bytes, std::size_t count);

// For a wait for the output past hand_over_deadline(): true while the rest
// of the row may still be offered, *until then being when that wait ends.
// The first call begins the row's extra time, unless the output is at the
// end of a row, which needs none.
bool row_time_left(long long now, long long* until);

// While the row is finished: the output took a byte, or its reader drained one.
void note_row_progress(long long now);

bool finishing_row();

// How many of the count bytes at next may be offered to the output now: all
// of them, or while the row is finished the rest of that row alone (0 once
// it is whole: the rest is given up).
std::size_t bytes_offered(const char* next, std::size_t count);

#endif
