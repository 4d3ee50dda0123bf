/*
 * Keeps the state of one stop and of the output's current row, from which waits get their
 * deadlines. The first abort key fixes the start time, and the deadlines are sums on it. Bytes
 * taken are reported back here, so that once the row's extra time has begun, the offer shrinks to
 * the rest of that row and then to nothing.
 */
#include "platform/stop.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace {

bool stopping = false;
long long stop_start_ms = 0;

bool output_at_row_end = true;
bool row_finishing = false;  // the row's extra time has begun; it is given once
long long last_progress_ms = 0;

bool is_row_end(char byte) {
    return byte == '\n' || byte == '\f';
}

// Reads the keys that wait, throwing away every one that is not an abort
// key; true when it reads an abort key, which is then gone.
bool take_abort_key() {
    while (key_waiting()) {
        int key = read_key();
        if (key < 0) {
            return false;
        }
        if (is_abort_key(key)) {
            return true;
        }
    }
    return false;
}

// With a stop begun at 5000 this is 7000, however late the row's extra time starts.
long long row_finish_deadline_ms() {
    return stop_start_ms + HAND_OVER_MS + ROW_FINISH_MS;
}

}  // namespace

void begin_stop() {
    if (!stopping) {
        stopping = true;
        stop_start_ms = monotonic_ms();
    }
}

bool stop_begun() {
    return stopping;
}

long long stop_began_at() {
    return stop_start_ms;
}

long long hand_over_deadline() {
    return stopping ? stop_start_ms + HAND_OVER_MS : NO_DEADLINE;
}

bool stop_asked() {
    if (!stopping && take_abort_key()) {
        begin_stop();
    }
    return stopping;
}

void note_output_took(const char* bytes, std::size_t count) {
    if (count > 0) {
        output_at_row_end = is_row_end(bytes[count - 1]);
    }
}

bool row_time_left(long long now, long long* until) {
    if (!row_finishing) {
        if (output_at_row_end) {
            return false;
        }
        row_finishing = true;
        last_progress_ms = now;
    }
    *until = std::min(last_progress_ms + ROW_PROGRESS_MS, row_finish_deadline_ms());
    // With that stop and the last progress at 6950, *until is 7000, not 7050: progress never
    // carries the row past its deadline.
    return now < row_finish_deadline_ms() && now - last_progress_ms < ROW_PROGRESS_MS;
}

void note_row_progress(long long now) {
    last_progress_ms = now;
}

bool finishing_row() {
    return row_finishing;
}

std::size_t bytes_offered(const char* next, std::size_t count) {
    if (!row_finishing) {
        return count;
    }
    // Relies on note_output_took having been told of earlier bytes: of "ab\ncd" three are offered,
    // and none once those are taken.
    if (output_at_row_end) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (is_row_end(next[i])) {
            return i + 1;
        }
    }
    return count;
}
