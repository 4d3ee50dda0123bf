#include "platform/input.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_posix.h"
#include "platform/text_block.h"
#include "platform/write_posix.h"

namespace {}  // namespace

struct InputStream {
    int fd = -1;
    bool is_open = false;
    bool no_more_reads = false;  // end of file or Ctrl-Z reached
    bool failed = false;
    StreamFailure failure;  // why, once failed
    FileId file{};          // the file as named, so that an output naming it is refused
    std::size_t next = 0;   // first unread byte of block
    std::size_t end = 0;
    bool state_noted = false;  // size, modification and change time, at the first rewind
    off_t size = 0;
    timespec modified{};
    timespec changed{};  // which a write changes even when the modification time is put back
    nlink_t links = 0;
    TextBlock text;  // the block read last, as text
};

namespace {

InputStream input_slot;

void note_failure(StreamFailure* failure, const char* reason, bool while_reading = false) {
    if (failure != nullptr) {
        *failure = {reason, false, while_reading};
    }
}

void fail_stream(InputStream* stream, const char* reason) {
    stream->failed = true;
    stream->failure = {reason, false, false};
}

// Why a file that is not a regular file cannot be read once per strip.
const char* kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "is a character device";
    }
    if (S_ISBLK(mode)) {
        return "is a block device";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    return "is not a regular file";
}

// Opens the input by its name as cat would: a FIFO waits for its writer. A
// socket cannot be opened by a name, but standard input's (/dev/stdin) is
// there already as descriptor 0. Anything else is opened non-blocking, so
// that a device waiting for a carrier cannot hold the open; only a regular
// file is kept of those.
int open_named_input(const char* path) {
    struct stat named {};
    if (stat(path, &named) != 0) {
        return -1;
    }
    FileId standard_input{};
    if (S_ISSOCK(named.st_mode) && file_id_of(STDIN_FILENO, &standard_input) &&
        same_file(standard_input, {named.st_dev, named.st_ino})) {
        return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    int blocking = S_ISFIFO(named.st_mode) ? 0 : O_NONBLOCK;
    return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | blocking);
}

// Why a pipe or FIFO cannot be the input when it is the program's own
// standard output or error: its copy would wait for ever for text that only
// the program itself could write. nullptr for any other.
const char* own_output_reason(const FileId& named) {
    FileId standard_stream{};
    if (file_id_of(STDOUT_FILENO, &standard_stream) && same_file(standard_stream, named)) {
        return "is bandix's own standard output";
    }
    if (file_id_of(STDERR_FILENO, &standard_stream) && same_file(standard_stream, named)) {
        return "is bandix's own standard error";
    }
    return nullptr;
}

// The folder that the copy of a pipe's text is made in: $TMPDIR, or /tmp
// when that is not set.
const char* temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A new file in folder that has no name, for the text of a pipe: made with
// O_TMPFILE, or, where the file system has no O_TMPFILE, under a fresh name
// and unlinked at once. -1 with errno set when neither can be made.
int open_unnamed_file(const char* folder) {
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
        return fd;
    }
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s/bandix-XXXXXX", folder);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) {
        unlink(path);
    }
    return fd;
}

// A pipe's text is moved into its copy up to this much at a time, and the
// pipe is made to hold as much (where the user's limit allows), so that the
// program writing it and the copy take turns far less often than with the
// pipe's usual 64 KiB.
constexpr int PIPE_COPY_SIZE = 1 << 20;

// Waits until from has text or its end to read. Another program may have
// made it non-blocking (event loops do that to the pipes and sockets they
// hand on), and its mode is theirs to keep. False when it cannot be waited for.
bool wait_for_text(int from) {
    pollfd wanted{from, POLLIN, 0};
    for (;;) {
        int ready = poll(&wanted, 1, -1);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

enum class Copy { whole, read_failed, write_failed, no_splice };

// Moves what the pipe from gives, up to its end, into the file to without
// passing it through the program; no_splice when the file system takes no
// splice (nothing moved then).
Copy splice_text(int from, int to) {
    for (;;) {
        ssize_t moved = splice(from, nullptr, to, nullptr, PIPE_COPY_SIZE, 0);
        if (moved == 0) {
            return Copy::whole;
        }
        if (moved < 0 && errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Reading a pipe fails in no other way: the file did.
                return errno == EINVAL ? Copy::no_splice : Copy::write_failed;
            }
            if (!wait_for_text(from)) {
                return Copy::read_failed;
            }
        }
    }
}

// Copies what from gives, up to its end, into the file to through buffer.
Copy read_text(int from, int to, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = read(from, buffer, size);
        if (got == 0) {
            return Copy::whole;
        }
        if (got > 0 && !write_all(to, buffer, static_cast<std::size_t>(got))) {
            return Copy::write_failed;
        }
        if (got < 0 && errno != EINTR &&
            ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_text(from))) {
            return Copy::read_failed;
        }
    }
}

// Copies what from gives, up to its end, into the file to: a pipe by splice,
// a socket (or anything into a file system that takes no splice) through
// buffer. errno is set when it fails.
Copy copy_text(int from, int to, char* buffer, std::size_t size) {
    int pipe_size = fcntl(from, F_GETPIPE_SZ);
    if (pipe_size > 0 && pipe_size < PIPE_COPY_SIZE) {
        fcntl(from, F_SETPIPE_SZ, PIPE_COPY_SIZE);  // a pipe as it is still works
    }
    Copy copied = pipe_size > 0 ? splice_text(from, to) : Copy::no_splice;
    return copied == Copy::no_splice ? read_text(from, to, buffer, size) : copied;
}

// Reads the next block of text, its carriage returns dropped and cut at a
// Ctrl-Z; false when there is none left or the read failed.
bool read_next_block(InputStream* stream) {
    while (!stream->no_more_reads) {
        ssize_t got = read(stream->fd, stream->text.bytes, READ_BLOCK_SIZE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_stream(stream, std::strerror(errno));
            return false;
        }
        if (got == 0) {
            stream->no_more_reads = true;
            return false;
        }
        if (settle_block(&stream->text, static_cast<std::size_t>(got), &stream->no_more_reads) >
            0) {
            return true;
        }
    }
    return false;
}

bool read_next(void* stream) {
    return read_next_block(static_cast<InputStream*>(stream));
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Notes the file's size, modification time and change time at the first
// call; false when a later call finds them changed or the file cannot be
// looked at. The change time shows a rewrite whose modification time was put
// back (touch -r, rsync --inplace -t): nobody can set it back. It changes
// with the file's mode or owner too, which then counts as a change.
bool file_as_noted(InputStream* stream) {
    struct stat status {};
    if (fstat(stream->fd, &status) != 0) {
        fail_stream(stream, std::strerror(errno));
        return false;
    }
    if (!stream->state_noted) {
        stream->state_noted = true;
        stream->size = status.st_size;
        stream->modified = status.st_mtim;
        stream->changed = status.st_ctim;
        stream->links = status.st_nlink;
        return true;
    }
    // A link made or removed changes the change time too, the rename of a
    // new file over the name included, and leaves the text as it was: the
    // change time is noted anew from there.
    if (status.st_nlink != stream->links) {
        stream->changed = status.st_ctim;
        stream->links = status.st_nlink;
    }
    bool same = status.st_size == stream->size && same_time(status.st_mtim, stream->modified) &&
                same_time(status.st_ctim, stream->changed);
    if (!same) {
        fail_stream(stream, "changed while it was printed");
    }
    return same;
}

}  // namespace

InputStream* open_input(const char* path, StreamFailure* failure) {
    InputStream* stream = &input_slot;
    if (stream->is_open) {
        note_failure(failure, "is open already");
        return nullptr;
    }
    int fd = open_named_input(path);
    if (fd < 0) {
        note_failure(failure, std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        note_failure(failure, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    FileId named{status.st_dev, status.st_ino};
    if (is_closed_standard_stream(fd)) {
        // Its stand-in never ends: the program holds the writing end itself.
        note_failure(failure, "was closed when bandix started");
        close(fd);
        return nullptr;
    }
    const char* own_output = S_ISFIFO(status.st_mode) ? own_output_reason(named) : nullptr;
    if (own_output != nullptr) {
        note_failure(failure, own_output);
        close(fd);
        return nullptr;
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        // Read once, it is kept for every strip in a file of its own in the
        // temporary folder, which a failure to make or write it names.
        const char* folder = temporary_folder();
        int copy = open_unnamed_file(folder);
        Copy copied = copy < 0 ? Copy::write_failed
                               : copy_text(fd, copy, stream->text.bytes, READ_BLOCK_SIZE);
        const char* reason = std::strerror(errno);
        close(fd);
        if (copied != Copy::whole) {
            if (copy >= 0) {
                close(copy);
            }
            if (failure != nullptr) {
                *failure = {reason, false, true, copied == Copy::write_failed ? folder : nullptr};
            }
            return nullptr;
        }
        fd = copy;
    } else if (!S_ISREG(status.st_mode)) {
        // A directory or a device: a device (a terminal, /dev/zero) cannot
        // be read again for every strip, and some would fill the disk if
        // copied.
        note_failure(failure, kind_of_file(status.st_mode));
        close(fd);
        return nullptr;
    } else {
        set_nonblocking(fd, false);
    }
    stream->fd = fd;
    stream->is_open = true;
    stream->no_more_reads = false;
    stream->failed = false;
    stream->failure = {};
    // The file as named, so that an output naming it (a FIFO) is refused.
    stream->file = named;
    start_text(&stream->text);
    stream->state_noted = false;
    return stream;
}

bool rewind_input(InputStream* stream) {
    empty_block(&stream->text, stream->no_more_reads);
    stream->no_more_reads = false;
    stream->failed = !file_as_noted(stream);
    if (!stream->failed && lseek(stream->fd, 0, SEEK_SET) != 0) {
        fail_stream(stream, std::strerror(errno));
    }
    return !stream->failed;
}

bool input_unchanged(InputStream* stream) {
    return file_as_noted(stream);
}

int read_line(InputStream* stream, char* buffer, int size, const char** line) {
    return read_text_line(&stream->text, &stream->failed, buffer, size, line, read_next, stream);
}

bool is_input_file(const InputStream* stream, int fd) {
    FileId id{};
    return stream != nullptr && stream->is_open && file_id_of(fd, &id) &&
           same_file(id, stream->file);
}

void close_input(InputStream* stream) {
    if (stream->is_open) {
        close(stream->fd);
        stream->is_open = false;
    }
}

StreamFailure input_failure(const InputStream* stream) {
    return stream->failure;
}

void close_open_input() {
    close_input(&input_slot);
}

bool standard_input_holds_text() {
    struct stat status {};
    return fstat(STDIN_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode)) &&
           !is_closed_standard_stream(STDIN_FILENO);
}

bool name_exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}
