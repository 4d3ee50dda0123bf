// Handles, file identity and the system's words for an error, for the
// Windows platform's own modules.
#ifndef BANDIX_PLATFORM_FILES_WIN32_H
#define BANDIX_PLATFORM_FILES_WIN32_H

#include <windows.h>

struct InputStream;

// A file as the system knows it, whatever name reached it: the volume's
// serial number and the file's index on it. (The C runtime's fstat gives
// every file the inode 0, so it cannot tell two files apart.)
struct FileId {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

// The file open at handle, or at path; false when it cannot be looked at (a
// console, a pipe or a device has no identity).
bool file_id_of(HANDLE handle, FileId* id);
bool file_id_at(const char* path, FileId* id);

bool same_file(const FileId& a, const FileId& b);

// True when handles a and b reach the same file.
bool same_file_open(HANDLE a, HANDLE b);

// True when the open handle is the input's file, under whatever name it was
// opened (input_win32.cpp).
bool is_input_file(const InputStream* stream, HANDLE handle);

// One of the standard handles (STD_OUTPUT_HANDLE, ...); nullptr when the
// program was started without it.
HANDLE standard_handle(DWORD which);

// True when handle is a console (its mode can be read).
bool is_console(HANDLE handle);

// True for a file on a disk, which takes bytes at once: written without the
// writer thread (write_win32.h).
bool is_disk_file(HANDLE handle);

// The system's words for error (GetLastError), without their final period
// and line end. The text stays until the next call.
const char* system_error_text(DWORD error);

// As system_error_text(GetLastError()).
const char* last_error_text();

#endif
