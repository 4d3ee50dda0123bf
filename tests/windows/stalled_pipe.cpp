// A named pipe that takes a writer's bytes and never reads them, for the
// stalled output test: stalled_pipe NAME MARK-FILE. Once the writer has
// filled the pipe and the bytes in it have stayed the same for 200 ms, it
// writes MARK-FILE; it ends when the writer has gone, or after a minute.
#include <windows.h>

#include <cstdio>

int main(int count, char** args) {
    if (count != 3) {
        std::fputs("usage: stalled_pipe NAME MARK-FILE\n", stderr);
        return 2;
    }
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\%s", args[1]);
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512,
                                   512, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "stalled_pipe: no pipe %s: %lu\n", name, GetLastError());
        return 1;
    }
    if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
        return 1;
    }
    DWORD last = 0;
    ULONGLONG same_since = GetTickCount64();
    bool marked = false;
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 60000;) {
        DWORD waiting = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) == 0) {
            break;  // the writer has gone
        }
        if (waiting != last) {
            last = waiting;
            same_since = GetTickCount64();
        } else if (!marked && waiting > 0 && GetTickCount64() - same_since >= 200) {
            HANDLE mark = CreateFileA(args[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            CloseHandle(mark);
            marked = true;
        }
        Sleep(10);
    }
    CloseHandle(pipe);
    return 0;
}
