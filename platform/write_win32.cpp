#include "platform/write_win32.h"

#include "platform/files_win32.h"
#include "platform/stop.h"

namespace {

// The keys are looked at this often while a write to the output waits.
constexpr DWORD LOOK_MS = 10;
// While the stop lets the output finish its row, the row goes in pieces this
// long, so that each piece taken shows the output's progress.
constexpr std::size_t FINISHING_PIECE = 64;
// A cancelled write is waited for this long at most; a writer thread still
// caught then is left to the end of the process.
constexpr DWORD CANCEL_WAIT_MS = 200;
// The most one WriteFile is given.
constexpr DWORD LARGEST_PIECE = 0x40000000;
constexpr SIZE_T WRITER_STACK = SIZE_T{64} * 1024;

// The write the writer thread does: filled in before work_ready is set, read
// back after work_done is (the events order the memory between the threads).
struct Handover {
    HANDLE target;
    const char* bytes;
    DWORD count;
    DWORD written;
    BOOL ok;
    DWORD error;
};

Handover handover{};
HANDLE writer = nullptr;
HANDLE work_ready = nullptr;
HANDLE work_done = nullptr;
bool writer_caught = false;  // a cancelled write never came back

DWORD WINAPI writer_main(void* /*unused*/) {
    for (;;) {
        WaitForSingleObject(work_ready, INFINITE);
        handover.written = 0;
        handover.ok =
            WriteFile(handover.target, handover.bytes, handover.count, &handover.written, nullptr);
        handover.error = handover.ok != 0 ? 0 : GetLastError();
        SetEvent(work_done);
    }
}

bool writer_started() {
    if (writer == nullptr) {
        work_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        work_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (work_ready == nullptr || work_done == nullptr) {
            return false;
        }
        writer = CreateThread(nullptr, WRITER_STACK, writer_main, nullptr, 0, nullptr);
    }
    return writer != nullptr && !writer_caught;
}

// How the writes of one call wait.
struct Wait {
    long long deadline_ms = NO_DEADLINE;
    bool for_output = false;  // keys are watched, and the stop sets the deadline
};

// Cancels the writer's write and waits for it to come back.
void cancel_write() {
    for (DWORD waited = 0; waited < CANCEL_WAIT_MS; waited += LOOK_MS) {
        CancelSynchronousIo(writer);
        if (WaitForSingleObject(work_done, LOOK_MS) == WAIT_OBJECT_0) {
            return;
        }
    }
    writer_caught = true;
}

// True while the write may go on waiting at now; *limit_ms is then the
// moment to look again by.
bool time_left(Wait* wait, long long now, long long* limit_ms) {
    if (wait->for_output && stop_asked() && wait->deadline_ms == NO_DEADLINE) {
        wait->deadline_ms = hand_over_deadline();
    }
    *limit_ms = wait->deadline_ms;
    if (*limit_ms != NO_DEADLINE && now >= *limit_ms) {
        return wait->for_output && row_time_left(now, limit_ms);
    }
    return true;
}

// Hands one piece to the writer thread and waits for it; false when it
// failed or its time ran out (GetLastError() says which).
bool write_piece(HANDLE target, const char* bytes, DWORD count, Wait* wait, DWORD* written) {
    handover = {target, bytes, count, 0, FALSE, 0};
    SetEvent(work_ready);
    // A deadline already past still lets the piece go if it is taken at once.
    if (WaitForSingleObject(work_done, LOOK_MS) == WAIT_OBJECT_0) {
        *written = handover.written;
        SetLastError(handover.error);
        return handover.ok != 0;
    }
    for (;;) {
        long long now = monotonic_ms();
        long long limit_ms = NO_DEADLINE;
        if (!time_left(wait, now, &limit_ms)) {
            cancel_write();
            *written = handover.written;
            SetLastError(WRITE_TIMED_OUT);
            return false;
        }
        DWORD wait_ms = INFINITE;
        if (limit_ms != NO_DEADLINE) {
            wait_ms = static_cast<DWORD>(limit_ms > now ? limit_ms - now : 0);
        }
        if (wait->for_output && (wait_ms == INFINITE || wait_ms > LOOK_MS)) {
            wait_ms = LOOK_MS;
        }
        if (WaitForSingleObject(work_done, wait_ms) == WAIT_OBJECT_0) {
            *written = handover.written;
            SetLastError(handover.error);
            return handover.ok != 0;
        }
    }
}

// How many of the count bytes at next go in one write: all of them, or
// while the stop lets the output finish its row, that row's rest in short
// pieces (0 once the row is whole).
DWORD piece_offered(const char* next, std::size_t count, const Wait* wait) {
    std::size_t offer = wait->for_output ? bytes_offered(next, count) : count;
    if (finishing_row() && offer > FINISHING_PIECE) {
        offer = FINISHING_PIECE;
    }
    return offer > LARGEST_PIECE ? LARGEST_PIECE : static_cast<DWORD>(offer);
}

// Notes what the output took, for the stop's row.
void note_taken(const char* bytes, DWORD written, const Wait* wait) {
    if (written > 0 && wait->for_output) {
        note_output_took(bytes, written);
        if (finishing_row()) {
            note_row_progress(monotonic_ms());
        }
    }
}

// The one write loop.
bool write_waiting(HANDLE target, bool on_disk, const void* bytes, std::size_t count, Wait* wait) {
    const char* next = static_cast<const char*>(bytes);
    bool threaded = !on_disk && (wait->for_output || wait->deadline_ms != NO_DEADLINE);
    if (threaded && !writer_started()) {
        if (writer_caught && target == handover.target) {
            SetLastError(WRITE_TIMED_OUT);
            return false;  // the handle that never gave the writer back
        }
        // Without a writer (a cancelled write never came back): anything
        // else, the console's text after a stop, is written directly.
        threaded = false;
    }
    while (count > 0) {
        DWORD piece = piece_offered(next, count, wait);
        if (piece == 0) {
            SetLastError(WRITE_TIMED_OUT);
            return false;
        }
        DWORD written = 0;
        bool ok = threaded ? write_piece(target, next, piece, wait, &written)
                           : WriteFile(target, next, piece, &written, nullptr) != 0;
        note_taken(next, written, wait);
        next += written;
        count -= written;
        if (!ok) {
            return false;
        }
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
    return true;
}

}  // namespace

WriteResult write_output(HANDLE handle, bool on_disk, const void* bytes, std::size_t count) {
    bool was_stopping = stop_begun();
    Wait wait{.deadline_ms = hand_over_deadline(), .for_output = true};
    if (!write_waiting(handle, on_disk, bytes, count, &wait)) {
        return WriteResult::failed;
    }
    return stop_begun() && !was_stopping ? WriteResult::stopped : WriteResult::ok;
}

bool write_all(HANDLE handle, const void* bytes, std::size_t count, long long deadline_ms) {
    Wait wait{.deadline_ms = deadline_ms};
    return write_waiting(handle, deadline_ms == NO_DEADLINE || is_disk_file(handle), bytes, count,
                         &wait);
}
