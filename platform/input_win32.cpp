#include "platform/input.h"

#include <cstddef>
#include <cstring>

#include "platform/files_win32.h"
#include "platform/text_block.h"
#include "platform/write_win32.h"

namespace {}  // namespace

struct InputStream {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool is_open = false;
    bool no_more_reads = false;  // end of file or Ctrl-Z reached
    bool failed = false;
    StreamFailure failure;     // why, once failed
    FileId file{};             // the file as named, so that an output naming it is refused
    bool identified = false;   // file holds it (a pipe's copy has none)
    bool state_noted = false;  // size and modification time, at the first rewind
    DWORD size_high = 0;
    DWORD size_low = 0;
    FILETIME modified{};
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

// Why a handle that is not a file on a disk cannot be read once per strip.
const char* kind_of_file(DWORD type) {
    return type == FILE_TYPE_CHAR ? "is a character device" : "is not a regular file";
}

// A new file for the text of a pipe, in the folder for temporary files,
// which the system deletes once it is closed (or the program ends).
// INVALID_HANDLE_VALUE when none can be made.
HANDLE open_unnamed_file() {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "bdx", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        DeleteFileA(path);
        SetLastError(error);
    }
    return file;
}

// Copies what from gives, up to its end, into a new temporary file through
// buffer; the file, or INVALID_HANDLE_VALUE with the error set when a read
// or a write failed (a full disk).
HANDLE copy_to_unnamed_file(HANDLE from, char* buffer, std::size_t size) {
    HANDLE to = open_unnamed_file();
    if (to == INVALID_HANDLE_VALUE) {
        return to;
    }
    for (;;) {
        DWORD got = 0;
        if (ReadFile(from, buffer, static_cast<DWORD>(size), &got, nullptr) == 0) {
            if (GetLastError() == ERROR_BROKEN_PIPE) {
                break;  // the writer has closed its end: the text is whole
            }
            DWORD error = GetLastError();
            CloseHandle(to);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if (got == 0) {
            break;
        }
        if (!write_all(to, buffer, got)) {
            DWORD error = GetLastError();
            CloseHandle(to);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    return to;
}

// Reads the next block of text, its carriage returns dropped and cut at a
// Ctrl-Z; false when there is none left or the read failed.
bool read_next_block(InputStream* stream) {
    while (!stream->no_more_reads) {
        DWORD got = 0;
        if (ReadFile(stream->handle, stream->text.bytes, READ_BLOCK_SIZE, &got, nullptr) == 0) {
            fail_stream(stream, last_error_text());
            return false;
        }
        if (got == 0) {
            stream->no_more_reads = true;
            return false;
        }
        if (settle_block(&stream->text, got, &stream->no_more_reads) > 0) {
            return true;
        }
    }
    return false;
}

bool read_next(void* stream) {
    return read_next_block(static_cast<InputStream*>(stream));
}

// Notes the file's size and modification time at the first call; false when
// a later call finds them changed or the file cannot be looked at.
bool file_as_noted(InputStream* stream) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(stream->handle, &information) == 0) {
        fail_stream(stream, last_error_text());
        return false;
    }
    if (!stream->state_noted) {
        stream->state_noted = true;
        stream->size_high = information.nFileSizeHigh;
        stream->size_low = information.nFileSizeLow;
        stream->modified = information.ftLastWriteTime;
        return true;
    }
    bool same = information.nFileSizeHigh == stream->size_high &&
                information.nFileSizeLow == stream->size_low &&
                CompareFileTime(&information.ftLastWriteTime, &stream->modified) == 0;
    if (!same) {
        fail_stream(stream, "changed while it was printed");
    }
    return same;
}

// Opens path for reading, or a folder as it stands (to be refused as one).
HANDLE open_named_input(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Refuses handle, opened and then found unfit for the input.
InputStream* refuse_input(HANDLE handle, const char* reason, StreamFailure* failure,
                          bool while_reading = false) {
    note_failure(failure, reason, while_reading);
    CloseHandle(handle);
    return nullptr;
}

}  // namespace

InputStream* open_input(const char* path, StreamFailure* failure) {
    InputStream* stream = &input_slot;
    if (stream->is_open) {
        note_failure(failure, "is open already");
        return nullptr;
    }
    HANDLE handle = open_named_input(path);
    if (handle == INVALID_HANDLE_VALUE) {
        note_failure(failure, last_error_text());
        return nullptr;
    }
    FileId named{};
    bool identified = false;
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        // Read once, it is kept for every strip in a file of its own; the
        // stream's block carries the bytes over.
        HANDLE copy = copy_to_unnamed_file(handle, stream->text.bytes, READ_BLOCK_SIZE);
        if (copy == INVALID_HANDLE_VALUE) {
            return refuse_input(handle, last_error_text(), failure, true);
        }
        CloseHandle(handle);
        handle = copy;
    } else if (type != FILE_TYPE_DISK) {
        // A device (the console, NUL, a port) cannot be read again for every
        // strip.
        return refuse_input(handle, kind_of_file(type), failure);
    } else {
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileInformationByHandle(handle, &information) == 0) {
            return refuse_input(handle, last_error_text(), failure);
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return refuse_input(handle, "Is a directory", failure);
        }
        identified = file_id_of(handle, &named);
    }
    stream->handle = handle;
    stream->is_open = true;
    stream->no_more_reads = false;
    stream->failed = false;
    stream->failure = {};
    stream->file = named;
    stream->identified = identified;
    start_text(&stream->text);
    stream->state_noted = false;
    return stream;
}

bool rewind_input(InputStream* stream) {
    empty_block(&stream->text, stream->no_more_reads);
    stream->no_more_reads = false;
    stream->failed = !file_as_noted(stream);
    LARGE_INTEGER start{};
    if (!stream->failed && SetFilePointerEx(stream->handle, start, nullptr, FILE_BEGIN) == 0) {
        fail_stream(stream, last_error_text());
    }
    return !stream->failed;
}

bool input_unchanged(InputStream* stream) {
    return file_as_noted(stream);
}

int read_line(InputStream* stream, char* buffer, int size, const char** line) {
    return read_text_line(&stream->text, &stream->failed, buffer, size, line, read_next, stream);
}

bool is_input_file(const InputStream* stream, HANDLE handle) {
    FileId id{};
    return stream != nullptr && stream->is_open && stream->identified && file_id_of(handle, &id) &&
           same_file(id, stream->file);
}

void close_input(InputStream* stream) {
    if (stream->is_open) {
        CloseHandle(stream->handle);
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
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD type = GetFileType(handle);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

bool name_exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
