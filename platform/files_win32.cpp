#include "platform/files_win32.h"

#include <cstring>

namespace {

char error_text[512];

}  // namespace

bool file_id_of(HANDLE handle, FileId* id) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &information) == 0) {
        return false;
    }
    *id = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

bool file_id_at(const char* path, FileId* id) {
    // A name in the device namespace is no file on a disk, and opening it
    // even to look could take a pipe's one instance from its real writer.
    if (std::strncmp(path, R"(\\.\)", 4) == 0) {
        return false;
    }
    // No access asked for: only the file's information is read, and a file
    // open elsewhere without sharing can still be looked at.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = file_id_of(handle, id);
    CloseHandle(handle);
    return found;
}

bool same_file(const FileId& a, const FileId& b) {
    return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
}

bool same_file_open(HANDLE a, HANDLE b) {
    if (a == b && a != nullptr && a != INVALID_HANDLE_VALUE) {
        return true;
    }
    FileId first{};
    FileId second{};
    return file_id_of(a, &first) && file_id_of(b, &second) && same_file(first, second);
}

HANDLE standard_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool is_disk_file(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_DISK;
}

const char* system_error_text(DWORD error) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, error_text, sizeof error_text, nullptr);
    while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r' ||
                          error_text[length - 1] == '.' || error_text[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        wsprintfA(error_text, "system error %lu", error);
        return error_text;
    }
    error_text[length] = '\0';
    return error_text;
}

const char* last_error_text() {
    return system_error_text(GetLastError());
}
