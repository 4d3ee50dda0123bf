#include "platform/output.h"

#include <cstring>

#include "platform/files_win32.h"
#include "platform/printer.h"
#include "platform/stop.h"
#include "platform/write_block.h"
#include "platform/write_win32.h"

struct OutputStream {
    bool is_open = false;
    HANDLE handle = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE for a spooler's job
    bool to_queue = false;                 // the bytes go to the spooler's job (printer.h)
    bool on_disk = false;                  // a file on a disk, which never waits
    bool flush_each_line = false;          // character devices get every row at once
    bool failed = false;
    StreamFailure failure;  // why, once failed
    WriteBlock block{0, {}};
};

namespace {

OutputStream output_slot;

constexpr DWORD SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void note_failure(StreamFailure* failure, const char* reason, bool told = false) {
    if (failure != nullptr) {
        *failure = {reason, told, false};
    }
}

// The system's words for the last error, or the program's own for the time
// an output has after an abort key running out.
const char* write_error_reason() {
    return GetLastError() == WRITE_TIMED_OUT ? "took nothing in time" : last_error_text();
}

// Hands the block to the output; a failure stays with the stream, and the
// stop that an abort key begins meanwhile shows in stop_begun().
void flush_stream(OutputStream* stream) {
    std::size_t used = stream->block.used;
    stream->block.used = 0;
    if (stream->failed || used == 0) {
        return;
    }
    bool sent = stream->to_queue ? write_printer(stream->block.bytes, used)
                                 : write_output(stream->handle, stream->on_disk,
                                                stream->block.bytes, used) != WriteResult::failed;
    if (!sent) {
        // The spooler's job tells its own causes on standard error.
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

// Opens path for writing, creating the file when there is none and create is
// set; *created tells that it is new (so neither the input nor in need of
// truncation). A device (NUL, CON, LPT1, \\.\LPT1) is opened as it stands.
HANDLE open_named(const char* path, bool create, bool* created) {
    // A name in the device namespace (\\.\LPT1, \\.\pipe\NAME) is never
    // created: asking to create a pipe's name would take its one instance.
    if (std::strncmp(path, R"(\\.\)", 4) == 0) {
        create = false;
    }
    HANDLE handle = create ? CreateFileA(path, GENERIC_WRITE, SHARING, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)
                           : INVALID_HANDLE_VALUE;
    *created = handle != INVALID_HANDLE_VALUE;
    if (handle != INVALID_HANDLE_VALUE) {
        return handle;
    }
    return CreateFileA(path, GENERIC_WRITE, SHARING, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes handle, opened and then found unfit for the output.
HANDLE refuse_open(HANDLE handle, const char* reason, StreamFailure* failure) {
    note_failure(failure, reason);
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

// Opens path for writing, the same file as input refused; a file that was
// there is truncated once it is known not to be the input.
HANDLE open_for_writing(const char* path, bool create, const InputStream* input, DWORD* type,
                        StreamFailure* failure) {
    bool created = false;
    HANDLE handle = open_named(path, create, &created);
    if (handle == INVALID_HANDLE_VALUE) {
        note_failure(failure, last_error_text());
        return handle;
    }
    *type = GetFileType(handle);
    if (!created && is_input_file(input, handle)) {
        return refuse_open(handle, "is the input file", failure);
    }
    if (!created && *type == FILE_TYPE_DISK && SetEndOfFile(handle) == 0) {
        return refuse_open(handle, last_error_text(), failure);
    }
    return handle;
}

// The slot for a new stream, or nullptr while one is open.
OutputStream* free_slot(StreamFailure* failure) {
    if (output_slot.is_open) {
        note_failure(failure, "is open already");
        return nullptr;
    }
    return &output_slot;
}

void fill_stream(OutputStream* stream, HANDLE handle, DWORD type) {
    *stream = {true,  handle, false,  type == FILE_TYPE_DISK, type == FILE_TYPE_CHAR,
               false, {},     {0, {}}};
}

OutputStream* open_stream(const char* path, bool create, const InputStream* input,
                          StreamFailure* failure) {
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    DWORD type = FILE_TYPE_UNKNOWN;
    HANDLE handle = open_for_writing(path, create, input, &type, failure);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    fill_stream(stream, handle, type);
    return stream;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool names_equal(const char* a, const char* b) {
    while (*a != '\0' && ascii_upper(*a) == ascii_upper(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

// True for a name of the console's output: CON, CONOUT$, \\.\CON, \\.\CONOUT$.
bool names_console_output(const char* path) {
    if (std::strncmp(path, R"(\\.\)", 4) == 0) {
        path += 4;
    }
    return names_equal(path, "CON") || names_equal(path, "CONOUT$");
}

}  // namespace

OutputStream* open_output(const char* path, const InputStream* input, StreamFailure* failure) {
    return open_stream(path, true, input, failure);
}

bool names_standard_output(const char* path) {
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == nullptr) {
        return false;
    }
    if (names_console_output(path)) {
        return is_console(output);
    }
    FileId named{};
    FileId standard_output{};
    return file_id_at(path, &named) && file_id_of(output, &standard_output) &&
           same_file(named, standard_output);
}

OutputStream* open_standard_output(const InputStream* input, StreamFailure* failure) {
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == nullptr) {
        note_failure(failure, "was closed when bandix started");
        return nullptr;
    }
    if (is_input_file(input, output)) {
        note_failure(failure, "is the input file");
        return nullptr;
    }
    // A handle of the stream's own, at the same file position: a file
    // opened for appending is appended to, and closing it leaves standard
    // output open.
    HANDLE own = INVALID_HANDLE_VALUE;
    HANDLE process = GetCurrentProcess();
    if (DuplicateHandle(process, output, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        note_failure(failure, last_error_text());
        return nullptr;
    }
    fill_stream(stream, own, GetFileType(own));
    return stream;
}

OutputStream* open_printer_output(const char* title, StripShape shape, const InputStream* input,
                                  StreamFailure* failure) {
    const char* printer = printer_setting();
    if (!is_queue_setting(printer)) {
        // Never created: a missing port must not turn into a file.
        return open_stream(printer, false, input, failure);
    }
    OutputStream* stream = free_slot(failure);
    if (stream == nullptr) {
        return nullptr;
    }
    if (!open_printer(printer, title, shape)) {
        note_failure(failure, "", true);
        return nullptr;
    }
    *stream = {true, INVALID_HANDLE_VALUE, true, false, false, false, {}, {0, {}}};
    return stream;
}

WriteResult write_row(OutputStream* stream, const char* text, std::size_t length, bool newline) {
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
            return stream->failed ? WriteResult::failed : WriteResult::ok;
        }
        bool stop_before = stop_begun();
        flush_stream(stream);
        return result_since(stream, stop_before);
    }
    // A stop begun by a wait in the middle of the row still lets the row's
    // rest go out, so that the output ends on a whole row if it can.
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

// The spooler takes a document as it comes, so nothing is measured first.
bool output_is_measuring(const OutputStream* /*stream*/) {
    return false;
}

WriteResult end_measuring(OutputStream* /*stream*/) {
    return WriteResult::ok;
}

WriteResult flush_output(OutputStream* stream) {
    bool stop_before = stop_begun();
    flush_stream(stream);
    return result_since(stream, stop_before);
}

bool output_is_closed_standard_stream(const OutputStream* /*stream*/) {
    // A standard handle the program was started without is no handle at all
    // (open_standard_output refuses it), so no stand-in ever stands for it.
    return false;
}

WriteResult close_output(OutputStream* stream) {
    if (!stream->is_open) {
        return WriteResult::ok;
    }
    bool stop_before = stop_begun();
    flush_stream(stream);
    bool closed = stream->to_queue ? close_printer() : CloseHandle(stream->handle) != 0;
    if (!stream->failed && !closed) {
        stream->failure = {stream->to_queue ? "" : last_error_text(), stream->to_queue, false};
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
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, SHARING, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        note_failure(failure, last_error_text());
        return false;
    }
    bool sent = write_all(handle, bytes, count, deadline_ms);
    const char* reason = sent ? "" : write_error_reason();
    bool closed = CloseHandle(handle) != 0;
    if (sent && !closed) {
        reason = last_error_text();
    }
    note_failure(failure, reason);
    return sent && closed;
}
