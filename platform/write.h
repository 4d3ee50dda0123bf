// Writing: the one write loop, the 512-byte block, and the stop that an abort
// key begins.
//
// Every write goes through one loop. A descriptor that takes bytes at once
// costs one write(2) and nothing more. One that takes nothing for now (a
// printer offline or out of paper, a serial line held by XOFF, a pipe nobody
// reads) is waited for in ppoll, together with the keyboard's terminal and
// the interrupt signal when the write is the output's: an abort key typed
// meanwhile (ESC, Ctrl-C, or SIGINT) begins the stop, and other keys are
// thrown away. Once the stop has begun, the output has until HAND_OVER_MS
// after it to take what it is still given, and is given up on after that;
// one left in the middle of a row then gets up to one more second for the
// rest of that row alone, while it takes a byte (or its reader drains it) at
// least every 100 ms. The console's writes after the key have the same
// HAND_OVER_MS (console.h).
#ifndef BANDIX_PLATFORM_WRITE_H
#define BANDIX_PLATFORM_WRITE_H

#include <climits>
#include <cstddef>

// How a write to the output ended.
enum class WriteResult {
    ok,      // every byte handed over
    failed,  // the output refused a byte, or did not take them in time after the stop
    stopped  // an abort key typed while the output took nothing began the stop
};

constexpr int HAND_OVER_MS = 1000;

// Milliseconds on a clock that only moves forward; the moments below are on it.
long long monotonic_ms();

constexpr long long NO_DEADLINE = LLONG_MAX;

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

// As write_all, for a socket, whose mode is shared with other programs and
// may make a write wait in the socket: no send waits there, whatever the
// mode.
bool send_all(int fd, const void* bytes, std::size_t count, long long deadline_ms);

// Begins the stop, for an abort key read between rows; nothing when it has
// begun already.
void begin_stop();

bool stop_begun();

// The moment the stop began.
long long stop_began_at();

// For a wait outside this loop (a print server's answer): reads the keys
// that wait, throwing away all but an abort key, which begins the stop. True
// when the stop has begun, now or before; the wait should then end by
// stop_began_at() + HAND_OVER_MS.
bool take_abort_key_now();

// Bytes gathered and written 512 at a time: the buffering of the output and
// of a redirected console.
constexpr std::size_t WRITE_BLOCK_SIZE = 512;

struct WriteBlock {
    std::size_t used;
    char bytes[WRITE_BLOCK_SIZE];
};

// Copies as many of length bytes into the block as it has room for and
// returns how many that was; the block is full when fewer than length.
std::size_t fill_block(WriteBlock* block, const char* bytes, std::size_t length);

#endif
