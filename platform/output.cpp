#include "platform/output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "platform/write.h"

struct OutputStream {
    bool is_open;
    bool to_printer;       // the printer's job (printer.h), which has no descriptor
    bool flush_each_line;  // character devices get every row at once
    bool failed;
    WriteBlock block;
};

namespace {

OutputStream output_slot;
// The printer's queue tells its own causes on standard error.
constexpr char TOLD_BY_QUEUE[] = "told by the queue";
const char* failure = "";  // the program's own words, or empty for failure_number
int failure_number = 0;

void fail_with_number(int number) {
    failure = "";
    failure_number = number;
}

void fail_with_words(const char* words) {
    failure = words;
}

// Notes the error of a write that failed just now.
void note_write_failure(const OutputStream* stream) {
    if (stream->to_printer) {
        fail_with_words(TOLD_BY_QUEUE);
    } else {
        fail_with_number(errno == EAGAIN ? ETIMEDOUT : errno);
    }
}

bool write_to_printer(int /*fd*/, const void* bytes, std::size_t count) {
    return write_printer(bytes, count);
}

bool flush_stream(OutputStream* stream) {
    if (!stream->failed && !flush_block(&stream->block)) {
        note_write_failure(stream);
        stream->failed = true;
    }
    return !stream->failed;
}

bool add_bytes(OutputStream* stream, const char* bytes, std::size_t length) {
    if (!stream->failed && !add_to_block(&stream->block, bytes, length)) {
        note_write_failure(stream);
        stream->failed = true;
    }
    return !stream->failed;
}

// Opens path for writing, creating the file when there is none and create
// is set (a printer's device never is). A file this open creates (*created)
// is new and empty, so it is not the input and needs no truncation, which
// would make ext4 flush the whole file to disk at its close. Any other name,
// a link or device included, is opened as it stands.
int open_for_writing(const char* path, bool create, bool* created) {
    *created = false;
    if (!create) {
        return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    int new_fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    *created = new_fd >= 0;
    if (new_fd >= 0) {
        return new_fd;
    }
    return open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

// Opens path as open_output does; a printer's device (create false) is
// never created.
OutputStream* open_path(const char* path, const InputStream* input, bool create) {
    OutputStream* stream = &output_slot;
    if (stream->is_open) {
        fail_with_words("is open already");
        return nullptr;
    }
    bool created = false;
    int fd = open_for_writing(path, create, &created);
    if (fd < 0) {
        fail_with_number(errno);
        return nullptr;
    }
    // A name that was there is truncated once it is known not to be the input.
    struct stat status {};
    bool usable = fstat(fd, &status) == 0;
    if (!usable) {
        fail_with_number(errno);
    } else if (!created && is_input_file(input, fd)) {
        fail_with_words("is the input file");
        usable = false;
    } else if (!created && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        fail_with_number(errno);
        usable = false;
    }
    if (!usable) {
        close(fd);
        return nullptr;
    }
    stream->is_open = true;
    stream->to_printer = false;
    stream->flush_each_line = S_ISCHR(status.st_mode);
    stream->failed = false;
    stream->block = {fd, write_output, 0, {}};
    return stream;
}

}  // namespace

OutputStream* open_output(const char* path, const InputStream* input) {
    return open_path(path, input, true);
}

OutputStream* open_printer_output(const char* title, const InputStream* input) {
    const char* setting = printer_setting();
    if (!is_queue_setting(setting)) {
        return open_path(setting, input, false);
    }
    OutputStream* stream = &output_slot;
    if (stream->is_open || !open_printer(setting, title, input)) {
        fail_with_words(TOLD_BY_QUEUE);
        return nullptr;
    }
    stream->is_open = true;
    stream->to_printer = true;
    stream->flush_each_line = printer_takes_each_row();
    stream->failed = false;
    stream->block = {-1, write_to_printer, 0, {}};
    return stream;
}

bool write_row(OutputStream* stream, const char* text, std::size_t length, bool newline) {
    WriteBlock* block = &stream->block;
    std::size_t row_length = newline ? length + 2 : length;
    if (row_length < WRITE_BLOCK_SIZE - block->used) {
        // The row fits in the block and leaves it short of full: nothing to write yet.
        char* to = block->bytes + block->used;
        if (length > 0) {  // most rows of the later strips are empty
            std::memcpy(to, text, length);
        }
        if (newline) {
            to[length] = '\r';
            to[length + 1] = '\n';
        }
        block->used += row_length;
        if (!newline || !stream->flush_each_line) {
            return !stream->failed;
        }
    } else if (!add_bytes(stream, text, length) || (newline && !add_bytes(stream, "\r\n", 2))) {
        return false;
    }
    if (newline && stream->flush_each_line && !flush_stream(stream)) {
        return false;
    }
    // A write that waited for the output may have begun the stop.
    return !stop_begun();
}

bool flush_output(OutputStream* stream) {
    return flush_stream(stream);
}

// The printer's job has no descriptor (-1): it is neither.
bool output_is_standard_output(const OutputStream* stream) {
    struct stat output {};
    struct stat standard_output {};
    return stream->block.fd >= 0 && fstat(stream->block.fd, &output) == 0 &&
           fstat(STDOUT_FILENO, &standard_output) == 0 && output.st_dev == standard_output.st_dev &&
           output.st_ino == standard_output.st_ino;
}

bool output_is_pipe(const OutputStream* stream) {
    struct stat status {};
    return stream->block.fd >= 0 && fstat(stream->block.fd, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool output_is_closed_standard_stream(const OutputStream* stream) {
    return stream->block.fd >= 0 && is_closed_standard_stream(stream->block.fd);
}

bool close_output(OutputStream* stream) {
    if (!stream->is_open) {
        return true;
    }
    bool flushed = flush_stream(stream);
    bool closed = stream->to_printer ? close_printer() : close(stream->block.fd) == 0;
    if (flushed && !closed) {
        if (stream->to_printer) {
            fail_with_words(TOLD_BY_QUEUE);
        } else {
            fail_with_number(errno);
        }
    }
    stream->is_open = false;
    return flushed && closed;
}

const char* output_failure() {
    if (failure == TOLD_BY_QUEUE) {
        return nullptr;
    }
    if (failure[0] != '\0') {
        return failure;
    }
    // A write that waited past the time an output has after an abort key.
    return failure_number == ETIMEDOUT ? "took nothing in time" : std::strerror(failure_number);
}

void close_open_output() {
    close_output(&output_slot);
}
