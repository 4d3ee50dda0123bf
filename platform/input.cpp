#include "platform/input.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z
constexpr std::size_t READ_BLOCK_SIZE = std::size_t{64} * 1024;

}  // namespace

struct InputStream {
    int fd;
    bool is_open;
    bool no_more_reads;  // end of file or Ctrl-Z reached
    bool failed;
    dev_t device;
    ino_t inode;
    std::size_t next;  // first unread byte of block
    std::size_t end;
    char block[READ_BLOCK_SIZE];
    bool state_noted;  // size and modification time, at the first rewind
    off_t size;
    timespec modified;
};

namespace {

InputStream input_slot;

// Removes the carriage returns from bytes[0, length) and returns the new length.
std::size_t drop_carriage_returns(char* bytes, std::size_t length) {
    char* found = static_cast<char*>(std::memchr(bytes, CARRIAGE_RETURN, length));
    if (found == nullptr) {
        return length;
    }
    char* kept_end = found;
    const char* end = bytes + length;
    for (const char* from = found + 1; from < end; ++from) {
        if (*from != CARRIAGE_RETURN) {
            *kept_end++ = *from;
        }
    }
    return static_cast<std::size_t>(kept_end - bytes);
}

// Reads the next block of text; false when there is none left or the read failed.
bool fill_block(InputStream* stream) {
    while (!stream->no_more_reads) {
        ssize_t got = read(stream->fd, stream->block, READ_BLOCK_SIZE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            stream->failed = true;
            return false;
        }
        if (got == 0) {
            stream->no_more_reads = true;
            return false;
        }
        std::size_t length = static_cast<std::size_t>(got);
        const void* stop = std::memchr(stream->block, END_OF_TEXT, length);
        if (stop != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(stop) - stream->block);
            stream->no_more_reads = true;
        }
        length = drop_carriage_returns(stream->block, length);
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
        if (stream->next == stream->end && !fill_block(stream)) {
            break;
        }
        std::size_t available = stream->end - stream->next;
        std::size_t wanted = limit - stored;
        if (available > wanted) {
            available = wanted;
        }
        const char* start = stream->block + stream->next;
        const void* newline = std::memchr(start, '\n', available);
        std::size_t take =
            newline != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1
                : available;
        std::memcpy(buffer + stored, start, take);
        stored += take;
        stream->next += take;
        if (newline != nullptr) {
            break;
        }
    }
    buffer[stored] = '\0';
    if (stream->failed) {
        return -1;
    }
    return static_cast<int>(stored);
}

// Notes the file's size and modification time at the first call; false when
// a later call finds them changed or the file cannot be looked at.
bool file_as_noted(InputStream* stream) {
    struct stat status {};
    if (fstat(stream->fd, &status) != 0) {
        return false;
    }
    if (!stream->state_noted) {
        stream->state_noted = true;
        stream->size = status.st_size;
        stream->modified = status.st_mtim;
        return true;
    }
    return status.st_size == stream->size && status.st_mtim.tv_sec == stream->modified.tv_sec &&
           status.st_mtim.tv_nsec == stream->modified.tv_nsec;
}

}  // namespace

InputStream* open_input(const char* path) {
    InputStream* stream = &input_slot;
    if (stream->is_open) {
        return nullptr;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    stream->fd = fd;
    stream->is_open = true;
    stream->no_more_reads = false;
    stream->failed = false;
    stream->device = status.st_dev;
    stream->inode = status.st_ino;
    stream->state_noted = false;
    stream->next = 0;
    stream->end = 0;
    return stream;
}

bool rewind_input(InputStream* stream) {
    stream->next = 0;
    stream->end = 0;
    stream->no_more_reads = false;
    stream->failed = !file_as_noted(stream) || lseek(stream->fd, 0, SEEK_SET) != 0;
    return !stream->failed;
}

bool input_unchanged(InputStream* stream) {
    return file_as_noted(stream);
}

int read_line(InputStream* stream, char* buffer, int size, const char** line) {
    std::size_t limit = static_cast<std::size_t>(size - 1);
    std::size_t available = stream->end - stream->next;
    if (available > 0 && !stream->failed) {
        const char* start = stream->block + stream->next;
        const void* newline = std::memchr(start, '\n', available < limit ? available : limit);
        if (newline != nullptr) {
            std::size_t length =
                static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
            stream->next += length;
            *line = start;
            return static_cast<int>(length);
        }
    }
    *line = buffer;
    return copy_line(stream, buffer, limit);
}

bool is_input_file(const InputStream* stream, int fd) {
    struct stat status {};
    return stream != nullptr && stream->is_open && fstat(fd, &status) == 0 &&
           status.st_dev == stream->device && status.st_ino == stream->inode;
}

void close_input(InputStream* stream) {
    if (stream->is_open) {
        close(stream->fd);
        stream->is_open = false;
    }
}

void close_open_input() {
    close_input(&input_slot);
}
