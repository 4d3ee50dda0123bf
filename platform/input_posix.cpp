#include "platform/input.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_posix.h"
#include "platform/line_scan.h"
#include "platform/write_posix.h"

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z
constexpr std::size_t READ_BLOCK_SIZE = std::size_t{64} * 1024;

}  // namespace

struct InputStream {
    int fd = -1;
    bool is_open = false;
    bool no_more_reads = false;  // end of file or Ctrl-Z reached
    bool failed = false;
    StreamFailure failure;  // why, once failed
    FileId file{};          // the file as named, so that an output naming it is refused
    std::size_t next = 0;   // first unread byte of the block
    std::size_t end = 0;
    bool state_noted = false;  // size, modification and change time, at the first rewind
    off_t size = 0;
    timespec modified{};
    timespec changed{};  // which a write changes even when the modification time is put back
    nlink_t links = 0;
    ScannedBlock<READ_BLOCK_SIZE> block{};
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

// A new file that has no name, for the text of a pipe: made with O_TMPFILE
// in $TMPDIR, or in /tmp when that is not set; where the file system has no
// O_TMPFILE, made under a fresh name and unlinked at once. -1 with errno set
// when neither can be made.
int open_unnamed_file() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') {
        folder = "/tmp";
    }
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

// Copies what from gives, up to its end, into a new unnamed file through
// buffer; the file, or -1 with errno set when a read or a write failed (a
// full disk, a file-size limit).
int copy_to_unnamed_file(int from, char* buffer, std::size_t size) {
    int to = open_unnamed_file();
    if (to < 0) {
        return -1;
    }
    for (;;) {
        ssize_t got = read(from, buffer, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0) {
            return to;
        }
        if (got < 0 || !write_all(to, buffer, static_cast<std::size_t>(got))) {
            break;
        }
    }
    int error = errno;
    close(to);
    errno = error;
    return -1;
}

// Removes the carriage returns from bytes[from, length), the first of them
// at from, and returns the new length.
std::size_t drop_carriage_returns(char* bytes, std::size_t from, std::size_t length) {
    char* kept_end = bytes + from;
    const char* end = bytes + length;
    for (const char* at = bytes + from; at < end; ++at) {
        if (*at != CARRIAGE_RETURN) {
            *kept_end++ = *at;
        }
    }
    return static_cast<std::size_t>(kept_end - bytes);
}

std::size_t newline_in(const InputStream* stream, std::size_t from, std::size_t to) {
    return find_newline(stream->block.bytes, stream->block.newlines, stream->block.mapped, from,
                        to);
}

std::size_t scan(InputStream* stream, std::size_t length) {
    return scan_block(stream->block.bytes, length, stream->block.newlines, &stream->block.mapped);
}

// Reads the next block of text, its carriage returns dropped and cut at a
// Ctrl-Z; false when there is none left or the read failed.
bool read_next_block(InputStream* stream) {
    while (!stream->no_more_reads) {
        ssize_t got = read(stream->fd, stream->block.bytes, READ_BLOCK_SIZE);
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
        auto length = static_cast<std::size_t>(got);
        std::size_t special = scan(stream, length);
        if (special < length) {
            const void* stop =
                std::memchr(stream->block.bytes + special, END_OF_TEXT, length - special);
            if (stop != nullptr) {
                length =
                    static_cast<std::size_t>(static_cast<const char*>(stop) - stream->block.bytes);
                stream->no_more_reads = true;
            }
            length = drop_carriage_returns(stream->block.bytes, special, length);
            scan(stream, length);
        }
        if (length > 0) {
            stream->next = 0;
            stream->end = length;
            return true;
        }
    }
    return false;
}

// Copies the line at the read position into buffer, reading on through as
// many blocks as it spans, and ends it with a NUL.
int copy_line(InputStream* stream, char* buffer, std::size_t limit) {
    std::size_t stored = 0;
    while (stored < limit) {
        if (stream->next == stream->end && !read_next_block(stream)) {
            break;
        }
        std::size_t available = stream->end - stream->next;
        std::size_t wanted = limit - stored;
        if (available > wanted) {
            available = wanted;
        }
        std::size_t to = stream->next + available;
        std::size_t newline = newline_in(stream, stream->next, to);
        std::size_t take = newline < to ? newline + 1 - stream->next : available;
        std::memcpy(buffer + stored, stream->block.bytes + stream->next, take);
        stored += take;
        stream->next += take;
        if (newline < to) {
            break;
        }
    }
    buffer[stored] = '\0';
    if (stream->failed) {
        return -1;
    }
    return static_cast<int>(stored);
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
        // Read once, it is kept for every strip in a file of its own; the
        // stream's block carries the bytes over.
        int copy = copy_to_unnamed_file(fd, stream->block.bytes, READ_BLOCK_SIZE);
        const char* reason = std::strerror(errno);
        close(fd);
        if (copy < 0) {
            note_failure(failure, reason, true);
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
    stream->next = 0;
    stream->end = 0;
    stream->state_noted = false;
    return stream;
}

bool rewind_input(InputStream* stream) {
    stream->next = 0;
    stream->end = 0;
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
    auto limit = static_cast<std::size_t>(size - 1);
    std::size_t available = stream->end - stream->next;
    if (available > 0 && limit > 0 && !stream->failed) {
        std::size_t to = stream->next + (available < limit ? available : limit);
        std::size_t newline = newline_in(stream, stream->next, to);
        if (newline < to) {
            std::size_t length = newline + 1 - stream->next;
            *line = stream->block.bytes + stream->next;
            stream->next += length;
            return static_cast<int>(length);
        }
    }
    *line = buffer;
    return copy_line(stream, buffer, limit);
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
