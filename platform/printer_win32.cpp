// The printer behind PRN on Windows: a printer of the print spooler, the
// default one unless the setting names another, written as RAW jobs
// (OpenPrinter, StartDocPrinter, WritePrinter, EndDocPrinter). The spooler's
// library is loaded at the first job: linked to the program, it would be
// loaded at every start (and under Wine start a desktop process, 1.2 s a run).
#include "platform/printer.h"

#include <windows.h>

#include <winspool.h>

#include <cstring>

#include "platform/console.h"
#include "platform/files_win32.h"
#include "platform/stop.h"

namespace {

constexpr const char* JOB_NAME_PREFIX = "bandix: ";

struct Spooler {
    HMODULE library;
    decltype(&OpenPrinterA) open;
    decltype(&ClosePrinter) close;
    decltype(&StartDocPrinterA) start_doc;
    decltype(&WritePrinter) write;
    decltype(&EndDocPrinter) end_doc;
    decltype(&AbortPrinter) abort;
    decltype(&GetDefaultPrinterA) get_default;
    decltype(&EnumJobsA) enum_jobs;
    decltype(&SetJobA) set_job;
};

Spooler spooler{};
bool spooler_tried = false;

// The job of this run.
HANDLE job_printer = nullptr;
DWORD job_id = 0;
bool job_failed = false;
char printer_name[MAX_PATH + 1];  // as the causes show it
char job_name[256];
// The jobs of a printer, listed for the cancel of /T.
alignas(JOB_INFO_1A) unsigned char job_list[64 * 1024];

template <class Function>
void find(Function* function, const char* name) {
    FARPROC found = GetProcAddress(spooler.library, name);
    // Through void (*)(), which converts to any function pointer type.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

bool spooler_loaded() {
    if (!spooler_tried) {
        spooler_tried = true;
        spooler.library = LoadLibraryA("winspool.drv");
        if (spooler.library == nullptr) {
            write_cause("the print spooler cannot be loaded: %s", last_error_text());
            return false;
        }
        find(&spooler.open, "OpenPrinterA");
        find(&spooler.close, "ClosePrinter");
        find(&spooler.start_doc, "StartDocPrinterA");
        find(&spooler.write, "WritePrinter");
        find(&spooler.end_doc, "EndDocPrinter");
        find(&spooler.abort, "AbortPrinter");
        find(&spooler.get_default, "GetDefaultPrinterA");
        find(&spooler.enum_jobs, "EnumJobsA");
        find(&spooler.set_job, "SetJobA");
    }
    bool complete = spooler.open != nullptr && spooler.close != nullptr &&
                    spooler.start_doc != nullptr && spooler.write != nullptr &&
                    spooler.end_doc != nullptr && spooler.abort != nullptr &&
                    spooler.get_default != nullptr && spooler.enum_jobs != nullptr &&
                    spooler.set_job != nullptr;
    if (spooler.library != nullptr && !complete) {
        write_cause("the print spooler lacks a call bandix needs");
    }
    return complete;
}

// The printer's name for the spooler: the setting, or the default printer
// for an empty one. False, with the cause told, when there is none.
bool resolve_printer(const char* printer) {
    if (printer[0] != '\0') {
        std::strncpy(printer_name, printer, sizeof printer_name - 1);
        printer_name[sizeof printer_name - 1] = '\0';
        return true;
    }
    DWORD size = sizeof printer_name;
    if (spooler.get_default(printer_name, &size) == 0) {
        write_cause("no default printer is set: %s", last_error_text());
        return false;
    }
    return true;
}

// "bandix: " and title, cut to fit.
void make_job_name(const char* title) {
    std::strncpy(job_name, JOB_NAME_PREFIX, sizeof job_name - 1);
    std::size_t used = std::strlen(job_name);
    std::strncpy(job_name + used, title, sizeof job_name - 1 - used);
    job_name[sizeof job_name - 1] = '\0';
}

// Opens printer and starts a RAW job named job_name on it.
bool start_job(const char* printer) {
    if (!spooler_loaded() || !resolve_printer(printer)) {
        return false;
    }
    HANDLE handle = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (spooler.open(printer_name, &handle, nullptr) == 0) {
        write_cause("%s: %s", printer_name, last_error_text());
        return false;
    }
    char datatype[] = "RAW";
    DOC_INFO_1A document{job_name, nullptr, datatype};
    DWORD id = spooler.start_doc(handle, 1, reinterpret_cast<BYTE*>(&document));
    if (id == 0) {
        write_cause("%s: the spooler refused the job: %s", printer_name, last_error_text());
        spooler.close(handle);
        return false;
    }
    job_printer = handle;
    job_id = id;
    job_failed = false;
    return true;
}

bool write_job(const void* bytes, std::size_t count) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        DWORD written = 0;
        if (spooler.write(job_printer, const_cast<unsigned char*>(next), static_cast<DWORD>(count),
                          &written) == 0 ||
            written == 0) {
            write_cause("%s: the spooler took no more of the job: %s", printer_name,
                        last_error_text());
            return false;
        }
        next += written;
        count -= written;
    }
    return true;
}

// Ends the job so that it prints; EndDocPrinter sets no error code when it
// fails, so the cause is told in the program's own words.
bool end_job() {
    bool ended = spooler.end_doc(job_printer) != 0;
    if (!ended) {
        write_cause("%s: the spooler did not take the end of the job", printer_name);
    }
    spooler.close(job_printer);
    job_printer = nullptr;
    return ended;
}

// Gives the job up: the spooler deletes what it holds of it.
bool abort_job() {
    bool aborted = spooler.abort(job_printer) != 0;
    if (!aborted) {
        write_cause("%s: the spooler could not cancel the job: %s", printer_name,
                    last_error_text());
    }
    spooler.close(job_printer);
    job_printer = nullptr;
    return aborted;
}

bool starts_with(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Cancels this user's jobs of this program on printer_name that have not
// finished, all but the job keep.
bool cancel_runs(DWORD keep) {
    HANDLE handle = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (spooler.open(printer_name, &handle, nullptr) == 0) {
        write_cause("%s: %s", printer_name, last_error_text());
        return false;
    }
    char user[257];
    DWORD user_size = sizeof user;
    if (GetUserNameA(user, &user_size) == 0) {
        user[0] = '\0';
    }
    DWORD needed = 0;
    DWORD returned = 0;
    bool cancelled = true;
    SetLastError(ERROR_SUCCESS);
    if (spooler.enum_jobs(handle, 0, 1024, 1, job_list, sizeof job_list, &needed, &returned) == 0) {
        returned = 0;
        if (GetLastError() == ERROR_SUCCESS) {
            // A spooler that lists no jobs at all and says no error (Wine's):
            // the reset went, but no earlier job can be found to cancel.
            write_cause("%s: the spooler lists no jobs, so none was cancelled", printer_name);
        } else {
            write_cause("%s: the spooler did not list its jobs: %s", printer_name,
                        last_error_text());
            cancelled = false;
        }
    }
    const auto* jobs = reinterpret_cast<const JOB_INFO_1A*>(job_list);
    for (DWORD i = 0; i < returned; ++i) {
        const JOB_INFO_1A& job = jobs[i];
        bool ours =
            job.JobId != keep && starts_with(job.pDocument, JOB_NAME_PREFIX) &&
            (user[0] == '\0' || (job.pUserName != nullptr && lstrcmpiA(job.pUserName, user) == 0));
        if (ours && spooler.set_job(handle, job.JobId, 0, nullptr, JOB_CONTROL_DELETE) == 0) {
            write_cause("%s: the spooler did not cancel an earlier job: %s", printer_name,
                        last_error_text());
            cancelled = false;
        }
    }
    spooler.close(handle);
    return cancelled;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True for LPT1 to LPT9, COM1 to COM9, NUL and AUX: the system's device names.
bool is_device_name(const char* setting) {
    const char* names[] = {"LPT", "COM"};
    for (const char* name : names) {
        if (ascii_upper(setting[0]) == name[0] && ascii_upper(setting[1]) == name[1] &&
            ascii_upper(setting[2]) == name[2] && setting[3] >= '1' && setting[3] <= '9' &&
            setting[4] == '\0') {
            return true;
        }
    }
    return lstrcmpiA(setting, "NUL") == 0 || lstrcmpiA(setting, "AUX") == 0;
}

}  // namespace

bool is_queue_setting(const char* setting) {
    // A device path (\\.\LPT1), a file's path (C:\..., .\..., anything with
    // a "/") or a device name is written as a file; anything else, a network
    // printer \\server\name included, is a printer of the spooler.
    bool device_path = std::strncmp(setting, R"(\\.\)", 4) == 0;
    bool file_path = (setting[0] != '\0' && setting[1] == ':') || setting[0] == '.' ||
                     std::strchr(setting, '/') != nullptr;
    return !device_path && !file_path && !is_device_name(setting);
}

bool open_printer(const char* printer, const char* title, StripShape /*shape*/) {
    make_job_name(title);
    return start_job(printer);
}

bool write_printer(const void* bytes, std::size_t count) {
    if (job_printer == nullptr || job_failed) {
        return false;
    }
    job_failed = !write_job(bytes, count);
    return !job_failed;
}

bool close_printer() {
    if (job_printer == nullptr) {
        return true;
    }
    if (stop_begun()) {
        return true;  // left for cancel_printer
    }
    if (job_failed) {
        abort_job();
        return false;
    }
    return end_job();
}

bool cancel_printer(long long /*deadline_ms*/) {
    // The spooler's calls return at once: the job is in its spool file.
    return job_printer == nullptr || abort_job();
}

bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count) {
    make_job_name("printer reset");
    if (!start_job(printer)) {
        return false;
    }
    DWORD reset_id = job_id;
    if (!write_job(bytes, count)) {
        abort_job();
        return false;
    }
    bool sent = end_job();
    return cancel_runs(reset_id) && sent;
}

bool printer_device_exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
