// Writing: the 512-byte block, the writes that go on until every byte is
// taken, and the writes to the output that an abort key can cut short.
//
// A write to the output blocks while the output takes no bytes (a printer
// offline or out of paper, a serial line held by XOFF, a pipe nobody reads),
// as any write does. An abort key typed meanwhile (ESC, Ctrl-C, or SIGINT)
// is seen all the same and begins the stop; other keys typed meanwhile are
// thrown away. Once the stop has begun, the output has until HAND_OVER_MS
// after it to take what it is still given, and is given up on after that.
#ifndef BANDIX_PLATFORM_WRITE_H
#define BANDIX_PLATFORM_WRITE_H

#include <cstddef>

constexpr int HAND_OVER_MS = 1000;

// Milliseconds on a clock that only moves forward; the moments below are on it.
long long monotonic_ms();

// Writes count bytes to the file descriptor, resuming after short writes and
// interruptions. False when the descriptor refuses a byte.
bool write_all(int fd, const void* bytes, std::size_t count);

// Writes count bytes to the file descriptor, which it makes non-blocking,
// waiting for it to take them until the clock reads deadline_ms. A deadline
// already past still hands over what the descriptor takes at once. False
// when the descriptor refuses a byte or the time runs out first (errno is
// then ETIMEDOUT).
bool write_until(int fd, const void* bytes, std::size_t count, long long deadline_ms);

// Writes count bytes to fd, the output. False when fd refuses a byte, or when
// the stop has begun and fd has not taken them in time.
bool write_output(int fd, const void* bytes, std::size_t count);

// Begins the stop, for an abort key read between rows; nothing when it has
// begun already.
void begin_stop();

bool stop_begun();

// The moment the stop began.
long long stop_began_at();

// Bytes gathered and written 512 at a time: the buffering of an output file,
// of the printer and of a redirected console.
constexpr std::size_t WRITE_BLOCK_SIZE = 512;

// How a full block is written out: all count bytes to fd, or false.
using BlockWriter = bool (*)(int fd, const void* bytes, std::size_t count);

struct WriteBlock {
    int fd;
    // write_all for the console; for the run's output, write_output, or the
    // printer's job.
    BlockWriter write;
    std::size_t used;
    char bytes[WRITE_BLOCK_SIZE];
};

// Adds length bytes, writing the block out each time it fills. False as soon
// as a write fails; the rest of the bytes are then not added.
bool add_to_block(WriteBlock* block, const char* bytes, std::size_t length);

// Writes out what the block holds, which is then empty; false when the write
// failed.
bool flush_block(WriteBlock* block);

#endif
