#include "platform/input.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BANDIX_HAS_AVX2_SCAN
#endif

#include "platform/process.h"
#include "platform/write.h"

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z
constexpr std::size_t READ_BLOCK_SIZE = std::size_t{64} * 1024;
constexpr std::size_t MAP_GROUP = 64;  // bytes of the block per word of the newline map

}  // namespace

struct InputStream {
    int fd;
    bool is_open;
    bool no_more_reads;  // end of file or Ctrl-Z reached
    bool failed;
    dev_t device;
    ino_t inode;
    bool portable_scan;    // tests compare the two scans (use_portable_scan)
    bool newlines_mapped;  // by the AVX2 scan; else each line is found with memchr
    std::size_t next;      // first unread byte of block
    std::size_t end;
    // Bit i of word w is set when block[64 w + i] is a newline: the AVX2 scan
    // maps a block as it is read, and lines are then found in the map.
    std::uint64_t newlines[READ_BLOCK_SIZE / MAP_GROUP];
    alignas(MAP_GROUP) char block[READ_BLOCK_SIZE];
    bool state_noted;  // size and modification time, at the first rewind
    off_t size;
    timespec modified;
};

namespace {

InputStream input_slot;
// Why the last opening, read or write failed: the system's words for its
// error, or the program's own.
const char* failure = "";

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

// The last open_input failed while copying a pipe's text.
bool copy_failed = false;

// Opens the input by its name as cat would: a FIFO waits for its writer. A
// socket cannot be opened by a name, but standard input's (/dev/stdin) is
// there already as descriptor 0. Anything else is opened non-blocking, so
// that a device waiting for a carrier cannot hold the open; only a regular
// file is kept of those.
int open_named_input(const char* path) {
    struct stat named {};
    struct stat standard_input {};
    if (stat(path, &named) != 0) {
        return -1;
    }
    if (S_ISSOCK(named.st_mode) && fstat(STDIN_FILENO, &standard_input) == 0 &&
        standard_input.st_dev == named.st_dev && standard_input.st_ino == named.st_ino) {
        return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    int blocking = S_ISFIFO(named.st_mode) ? 0 : O_NONBLOCK;
    return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | blocking);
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

// A block scan returns the position of the first carriage return or Ctrl-Z
// in bytes[0, length), or length when there is none.

// The portable scan: a memchr for each of the two.
std::size_t scan_block_portable(const char* bytes, std::size_t length) {
    std::size_t special = length;
    const char wanted[] = {CARRIAGE_RETURN, END_OF_TEXT};
    for (char byte : wanted) {
        const void* found = std::memchr(bytes, byte, special);
        if (found != nullptr) {
            special = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        }
    }
    return special;
}

#ifdef BANDIX_HAS_AVX2_SCAN
// The AVX2 scan, 64 bytes a step, also maps the newlines into newlines, up
// to the 64 bytes that hold the first carriage return or Ctrl-Z (the block
// is scanned again once those are dealt with). bytes holds zeros from length
// to the next multiple of 64.
__attribute__((target("avx2"))) std::uint64_t mask_of(__m256i low, __m256i high, char wanted) {
    const __m256i pattern = _mm256_set1_epi8(wanted);
    auto low_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, pattern)));
    auto high_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, pattern)));
    return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32U;
}

__attribute__((target("avx2"))) std::size_t scan_block_avx2(const char* bytes, std::size_t length,
                                                            std::uint64_t* newlines) {
    const __m256i carriage_return = _mm256_set1_epi8(CARRIAGE_RETURN);
    const __m256i end_of_text = _mm256_set1_epi8(END_OF_TEXT);
    for (std::size_t at = 0; at < length; at += MAP_GROUP) {
        __m256i low;  // the copies compile to two vector loads
        __m256i high;
        std::memcpy(&low, bytes + at, sizeof low);
        std::memcpy(&high, bytes + at + sizeof low, sizeof high);
        newlines[at / MAP_GROUP] = mask_of(low, high, '\n');
        __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(low, carriage_return),
                                                          _mm256_cmpeq_epi8(low, end_of_text)),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(high, carriage_return),
                                                          _mm256_cmpeq_epi8(high, end_of_text)));
        if (_mm256_testz_si256(special, special) == 0) {
            std::uint64_t found =
                mask_of(low, high, CARRIAGE_RETURN) | mask_of(low, high, END_OF_TEXT);
            return at + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return length;
}

#endif

std::size_t scan_block(InputStream* stream, std::size_t length) {
#ifdef BANDIX_HAS_AVX2_SCAN
    // __builtin_cpu_supports reads what the runtime noted at startup.
    stream->newlines_mapped = !stream->portable_scan && __builtin_cpu_supports("avx2");
    if (stream->newlines_mapped) {
        // The zeros it reads past the end: no newline, carriage return or Ctrl-Z.
        std::size_t padded = (length + MAP_GROUP - 1) / MAP_GROUP * MAP_GROUP;
        std::memset(stream->block + length, 0, padded - length);
        return scan_block_avx2(stream->block, length, stream->newlines);
    }
#endif
    return scan_block_portable(stream->block, length);
}

// Reads the next block of text and scans it; false when there is none left
// or the read failed.
bool fill_block(InputStream* stream) {
    while (!stream->no_more_reads) {
        ssize_t got = read(stream->fd, stream->block, READ_BLOCK_SIZE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = std::strerror(errno);
            stream->failed = true;
            return false;
        }
        if (got == 0) {
            stream->no_more_reads = true;
            return false;
        }
        auto length = static_cast<std::size_t>(got);
        std::size_t special = scan_block(stream, length);
        if (special < length) {
            const void* stop = std::memchr(stream->block + special, END_OF_TEXT, length - special);
            if (stop != nullptr) {
                length = static_cast<std::size_t>(static_cast<const char*>(stop) - stream->block);
                stream->no_more_reads = true;
            }
            length = drop_carriage_returns(stream->block, special, length);
            scan_block(stream, length);
        }
        if (length > 0) {
            stream->next = 0;
            stream->end = length;
            return true;
        }
    }
    return false;
}

// The position of the first newline in block[from, to), or to when there is
// none there (from < to).
std::size_t find_newline(const InputStream* stream, std::size_t from, std::size_t to) {
    if (!stream->newlines_mapped) {
        const void* found = std::memchr(stream->block + from, '\n', to - from);
        return found != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(found) - stream->block)
                   : to;
    }
    std::size_t word = from / MAP_GROUP;
    std::size_t last_word = (to - 1) / MAP_GROUP;
    std::uint64_t bits = stream->newlines[word] & (~std::uint64_t{0} << (from % MAP_GROUP));
    while (bits == 0) {
        if (word == last_word) {
            return to;
        }
        bits = stream->newlines[++word];
    }
    std::size_t found = word * MAP_GROUP + static_cast<std::size_t>(std::countr_zero(bits));
    return found < to ? found : to;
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
        std::size_t to = stream->next + available;
        std::size_t newline = find_newline(stream, stream->next, to);
        std::size_t take = newline < to ? newline + 1 - stream->next : available;
        std::memcpy(buffer + stored, stream->block + stream->next, take);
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

// Notes the file's size and modification time at the first call; false when
// a later call finds them changed or the file cannot be looked at.
bool file_as_noted(InputStream* stream) {
    struct stat status {};
    if (fstat(stream->fd, &status) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    if (!stream->state_noted) {
        stream->state_noted = true;
        stream->size = status.st_size;
        stream->modified = status.st_mtim;
        return true;
    }
    bool same = status.st_size == stream->size &&
                status.st_mtim.tv_sec == stream->modified.tv_sec &&
                status.st_mtim.tv_nsec == stream->modified.tv_nsec;
    if (!same) {
        failure = "changed while it was printed";
    }
    return same;
}

}  // namespace

InputStream* open_input(const char* path) {
    InputStream* stream = &input_slot;
    copy_failed = false;
    if (stream->is_open) {
        return nullptr;
    }
    int fd = open_named_input(path);
    if (fd < 0) {
        failure = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        failure = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    dev_t device = status.st_dev;
    ino_t inode = status.st_ino;
    if (is_closed_standard_stream(fd)) {
        // Its stand-in never ends: the program holds the writing end itself.
        failure = "was closed when bandix started";
        close(fd);
        return nullptr;
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        // Read once, it is kept for every strip in a file of its own; the
        // stream's block carries the bytes over.
        int copy = copy_to_unnamed_file(fd, stream->block, READ_BLOCK_SIZE);
        failure = std::strerror(errno);
        close(fd);
        if (copy < 0) {
            copy_failed = true;
            return nullptr;
        }
        fd = copy;
    } else if (!S_ISREG(status.st_mode)) {
        // A directory or a device: a device (a terminal, /dev/zero) cannot
        // be read again for every strip, and some would fill the disk if
        // copied.
        failure = kind_of_file(status.st_mode);
        close(fd);
        return nullptr;
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    stream->fd = fd;
    stream->is_open = true;
    stream->no_more_reads = false;
    stream->failed = false;
    // The file as named, so that an output naming it (a FIFO) is refused.
    stream->device = device;
    stream->inode = inode;
    stream->state_noted = false;
    stream->portable_scan = false;
    stream->newlines_mapped = false;
    stream->next = 0;
    stream->end = 0;
    return stream;
}

bool input_copy_failed() {
    return copy_failed;
}

bool rewind_input(InputStream* stream) {
    stream->next = 0;
    stream->end = 0;
    stream->no_more_reads = false;
    stream->failed = !file_as_noted(stream);
    if (!stream->failed && lseek(stream->fd, 0, SEEK_SET) != 0) {
        failure = std::strerror(errno);
        stream->failed = true;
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
        std::size_t newline = find_newline(stream, stream->next, to);
        if (newline < to) {
            std::size_t length = newline + 1 - stream->next;
            *line = stream->block + stream->next;
            stream->next += length;
            return static_cast<int>(length);
        }
    }
    *line = buffer;
    return copy_line(stream, buffer, limit);
}

void use_portable_scan(InputStream* stream) {
    stream->portable_scan = true;
}

bool vector_scan_available() {
#ifdef BANDIX_HAS_AVX2_SCAN
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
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

const char* input_failure() {
    return failure;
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
