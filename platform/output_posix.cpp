#include "platform/output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_posix.h"
#include "platform/printer.h"
#include "platform/stop.h"
#include "platform/write_block.h"
#include "platform/write_posix.h"

struct OutputStream {
    bool is_open = false;
    int fd = -1;                   // -1 for a queue's job
    bool to_queue = false;         // the bytes go to the queue's job (printer.h)
    bool flush_each_line = false;  // character devices get every row at once
    bool failed = false;
    StreamFailure failure;  // why, once failed
    WriteBlock block{0, {}};
    // A queue's job: the rows are counted, not kept; flush_each_line is set
    // meanwhile, which takes every row to write_row_through.
    bool measuring = false;
    std::size_t measured = 0;  // of the bytes counted so far
};

namespace {

OutputStream output_slot;

void note_failure(StreamFailure* failure, const char* reason, bool told = false) {
    if (failure != nullptr) {
        *failure = {reason, told, false};
    }
}

// The system's words for errno, or the program's own for the time an
// output has after an abort key running out (ETIMEDOUT from the write loop).
const char* write_error_reason() {
    return errno == ETIMEDOUT ? "took nothing in time" : std::strerror(errno);
}

// Hands the block to the output; a failure stays with the stream, and the
// stop that an abort key begins meanwhile shows in stop_begun().
void flush_stream(OutputStream* stream) {
    std::size_t used = stream->block.used;
    stream->block.used = 0;
    if (stream->failed || used == 0) {
        return;
    }
    bool sent = stream->to_queue
                    ? write_printer(stream->block.bytes, used)
                    : write_output(stream->fd, stream->block.bytes, used) != WriteResult::failed;
    if (!sent) {
        // The queue tells its own causes on standard error.
        stream->failure = {stream->to_queue ? "" : write_error_reason(), stream->to_queue, false};
    }
    stream->failed = !sent;
}

bool hand_on_stream(void* context) {
    auto* stream = static_cast<OutputStream*>(context);
    flush_stream(stream);
    return !stream->failed;
}

void add_bytes(OutputStream* stream, const char* bytes, std::size_t length) {
    if (!stream->failed) {
        add_through_block(stream->block.bytes, WRITE_BLOCK_SIZE, &stream->block.used, bytes, length,
                          hand_on_stream, stream);
    }
}

// What the writes since stop_before was noted come to: the stop they began,
// or else the stream's failure.
WriteResult result_since(const OutputStream* stream, bool stop_before) {
    if (!stop_before && stop_begun()) {
        return WriteResult::stopped;
    }
    return stream->failed ? WriteResult::failed : WriteResult::ok;
}

// Opens path for writing, creating the file when there is none and create
// is set. A file this open creates (*created) is new and empty, so it is not
// the input and needs no truncation, which would make ext4 flush the whole
// file to disk at its close. Any other name, a link or device included, is
// opened as it stands.
int open_named(const char* path, bool create, bool* created) {
    constexpr int FLAGS = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int new_fd = create ? open(path, FLAGS | O_CREAT | O_EXCL, 0666) : -1;
    *created = new_fd >= 0;
    if (new_fd >= 0) {
        return new_fd;
    }
    return open(path, create ? FLAGS | O_CREAT : FLAGS, 0666);
}

// A character device (a printer, a terminal) is handed each row as it is
// finished, so that a stop's reset follows the last whole row; anything else
// is written in 512-byte blocks.
bool gets_each_row(const struct stat& status) {
    return S_ISCHR(status.st_mode);
}

// Closes fd, opened and then found unfit for the output; -1.
int refuse_open(int fd, const char* reason, StreamFailure* failure) {
    note_failure(failure, reason);
    close(fd);
    return -1;
}

// Opens path for writing, the same file as input refused; a name that was
// there is truncated once it is known not to be the input. The descriptor is
// the stream's own (a new open file description even for /dev/stdout), so it
// is made non-blocking for the write loop: the open itself still waits, as
// for a FIFO's reader. -1 when it fails, *failure then saying why.
int open_for_writing(const char* path, bool create, const InputStream* input, bool* is_device,
                     StreamFailure* failure) {
    bool created = false;
    int fd = open_named(path, create, &created);
    if (fd < 0) {
        note_failure(failure, std::strerror(errno));
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return refuse_open(fd, std::strerror(errno), failure);
    }
    if (!created && is_input_file(input, fd)) {
        return refuse_open(fd, "is the input file", failure);
    }
    if ((!created && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) ||
        !set_nonblocking(fd, true)) {
        return refuse_open(fd, std::strerror(errno), failure);
    }
    *is_device = gets_each_row(status);
    return fd;
}

// The slot for a new stream, or nullptr while one is open.
OutputStream* free_slot(StreamFailure* failure) {
    if (output_slot.is_open) {
        note_failure(failure, "is open already");
        return nullptr;
    }
    return &output_slot;
}

OutputStream* open_stream(const char* path, bool create, const InputStream* input,
                          StreamFailure* failure) {
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    bool is_device = false;
    int fd = open_for_writing(path, create, input, &is_device, failure);
    if (fd < 0) {
        return nullptr;
    }
    *stream = {true, fd, false, is_device, false, {}, {0, {}}};
    return stream;
}

}  // namespace

OutputStream* open_output(const char* path, const InputStream* input, StreamFailure* failure) {
    return open_stream(path, true, input, failure);
}

bool names_standard_output(const char* path) {
    FileId named{};
    FileId standard_output{};
    return file_id_at(path, &named) && file_id_of(STDOUT_FILENO, &standard_output) &&
           same_file(named, standard_output);
}

OutputStream* open_standard_output(const InputStream* input, StreamFailure* failure) {
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0) {
        note_failure(failure, std::strerror(errno));
        return nullptr;
    }
    if (is_input_file(input, STDOUT_FILENO)) {
        note_failure(failure, "is the input file");
        return nullptr;
    }
    int fd = -1;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        // A description of its own, non-blocking for the write loop as every
        // output is; and a FIFO whose reader has gone cannot hold the open:
        // it then falls back on standard output's own description.
        fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && !same_file_open(fd, STDOUT_FILENO)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        // Shared with the shell and the pipeline's other programs, it keeps
        // its flags: written blocking, as a file never waits anyway.
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (fd < 0) {
            note_failure(failure, std::strerror(errno));
            return nullptr;
        }
    }
    *stream = {true, fd, false, gets_each_row(status), false, {}, {0, {}}};
    return stream;
}

OutputStream* open_printer_output(const char* title, StripShape shape, const InputStream* input,
                                  StreamFailure* failure) {
    const char* printer = printer_setting();
    if (!is_queue_setting(printer)) {
        // Never O_CREAT: a missing device must not turn into a regular file.
        return open_stream(printer, false, input, failure);
    }
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    if (!open_printer(printer, title, shape)) {
        tell_printer_fallback();
        note_failure(failure, "", true);
        return nullptr;
    }
    *stream = {true, -1, true, false, false, {}, {0, {}}};
    stream->measuring = true;
    stream->flush_each_line = true;
    return stream;
}

namespace {

// The row that fills the block, a device's row, which is handed over at
// once, a row without a newline, or a row only measured. A stop begun by a
// wait in the middle of the row still lets the row's rest go out, so that the
// output ends on a whole row if it can. Kept out of write_row, whose every
// other row it would slow.
[[gnu::noinline]] WriteResult write_row_through(OutputStream* stream, const char* text,
                                                std::size_t length, bool newline) {
    if (stream->measuring) {
        stream->measured += newline ? length + 2 : length;
        return stream->failed ? WriteResult::failed : WriteResult::ok;
    }
    bool stop_before = stop_begun();
    add_bytes(stream, text, length);
    if (newline) {
        add_bytes(stream, "\r\n", 2);
        if (stream->flush_each_line) {
            flush_stream(stream);
        }
    }
    return result_since(stream, stop_before);
}

}  // namespace

// Small enough to be inlined into the row loop of a build optimised across
// files: a row that ends with a newline, leaves the block short of full and
// need not reach a device at once is only copied in.
WriteResult write_row(OutputStream* stream, const char* text, std::size_t length, bool newline) {
    WriteBlock* block = &stream->block;
    if (!newline || stream->flush_each_line || length + 2 >= WRITE_BLOCK_SIZE - block->used) {
        return write_row_through(stream, text, length, newline);
    }
    char* to = block->bytes + block->used;
    if (length > 0) {  // most rows of the later strips are empty
        std::memcpy(to, text, length);
    }
    to[length] = '\r';
    to[length + 1] = '\n';
    block->used += length + 2;
    return stream->failed ? WriteResult::failed : WriteResult::ok;
}

bool output_is_measuring(const OutputStream* stream) {
    return stream->measuring;
}

WriteResult end_measuring(OutputStream* stream) {
    bool stop_before = stop_begun();  // the block stayed empty: every row was only counted
    stream->measuring = false;
    stream->flush_each_line = false;
    if (!stream->failed && !begin_printer_document(stream->measured)) {
        stream->failed = true;
        stream->failure = {"", true, false};  // the queue tells its own causes
    }
    return result_since(stream, stop_before);
}

WriteResult flush_output(OutputStream* stream) {
    bool stop_before = stop_begun();
    flush_stream(stream);
    return result_since(stream, stop_before);
}

bool output_is_closed_standard_stream(const OutputStream* stream) {
    return stream->fd >= 0 && is_closed_standard_stream(stream->fd);
}

WriteResult close_output(OutputStream* stream) {
    if (!stream->is_open) {
        return WriteResult::ok;
    }
    bool stop_before = stop_begun();
    flush_stream(stream);
    bool closed = stream->to_queue ? close_printer() : close(stream->fd) == 0;
    if (!stream->failed && !closed) {
        stream->failure = {stream->to_queue ? "" : std::strerror(errno), stream->to_queue, false};
    }
    stream->is_open = false;
    WriteResult flushed = result_since(stream, stop_before);
    return flushed == WriteResult::ok && !closed ? WriteResult::failed : flushed;
}

StreamFailure output_failure(const OutputStream* stream) {
    return stream->failure;
}

void close_open_output() {
    close_output(&output_slot);
}

bool send_to_device(const char* path, const unsigned char* bytes, std::size_t count,
                    long long deadline_ms, StreamFailure* failure) {
    // O_NONBLOCK: a serial line waiting for its carrier must not hold the open.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        note_failure(failure, std::strerror(errno));
        return false;
    }
    bool sent = write_all(fd, bytes, count, deadline_ms);
    const char* reason = sent ? "" : write_error_reason();
    bool closed = close(fd) == 0;
    if (sent && !closed) {
        reason = std::strerror(errno);
    }
    note_failure(failure, reason);
    return sent && closed;
}
