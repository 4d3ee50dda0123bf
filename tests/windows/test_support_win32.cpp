// The helpers of test_support.h for the Windows build's tests: folders,
// files and text, and the program run as a process (program_run_win32.h).
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_support.h"

namespace {

// The process whose test this is: on Windows a death test runs its
// statement in a new process that runs the test again from its start (it
// is no fork), so a folder made there must be the parent's own to share
// its files. The parent's process id is the fourth field of the flag the
// child is started with.
unsigned long test_process_id() {
    const char* flag = std::strstr(GetCommandLineA(), "internal_run_death_test=");
    for (int field = 0; flag != nullptr && field < 3; ++field) {
        flag = std::strchr(flag + 1, '|');
    }
    return flag != nullptr ? std::strtoul(flag + 1, nullptr, 10) : GetCurrentProcessId();
}

// The folders made so far by the test running now.
int folders_of_test(const std::string& test) {
    static std::string last_test;
    static int count = 0;
    if (test != last_test) {
        last_test = test;
        count = 0;
    }
    return ++count;
}

}  // namespace

// Named after the test process, the test and how many folders it has made,
// so that a death test's child makes the same folder as its parent.
TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string();
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base += '\\';
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string test_name =
        test == nullptr ? "none" : std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : test_name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "bandix-test-%lu-%d-", test_process_id(),
                  folders_of_test(test_name));
    root = base;
    root += name;
    root += test_name;
    bool in_child = test_process_id() != GetCurrentProcessId();
    if (in_child) {
        CreateDirectoryA(root.c_str(), nullptr);  // when the parent has not made it
        return;
    }
    // Wine hands out small process ids again with each new server, so a
    // folder of this name may be left by an earlier test process that ended
    // before its destructor ran (a death test's parent that aborted): this
    // process owns the id now, and the leftover is cleared.
    bool made = CreateDirectoryA(root.c_str(), nullptr) != 0;
    if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        made = CreateDirectoryA(root.c_str(), nullptr) != 0;
    }
    if (made) {
        return;
    }
    throw std::runtime_error("no temporary folder could be made: " + root);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

std::string with_run_folder(std::string text, const std::string& dir) {
    return replaced(std::move(text), "@DIR@", dir);
}

std::string numbered_lines(int count) {
    std::string text;
    char line[32];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "row %07d\n", i);
        text += line;
    }
    return text;
}

std::string first_rows(const std::string& text, int rows) {
    std::size_t end = 0;
    for (int i = 0; i < rows; ++i) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

std::string letters(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

std::string crlf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// One argument as the C runtime's command-line parser gives it back: in
// quotes, each quote and the backslashes before it escaped.
std::string quoted(const std::string& argument) {
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        result.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    return result + "\"";
}

// A file the child writes a standard stream to; inherited by it.
HANDLE inheritable_file(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment block with the entries added.
std::string environment_block(const std::vector<std::string>& entries) {
    std::string block;
    char* current = GetEnvironmentStringsA();
    for (const char* at = current; *at != '\0'; at += std::strlen(at) + 1) {
        block += at;
        block += '\0';
    }
    FreeEnvironmentStringsA(current);
    for (const std::string& entry : entries) {
        block += entry;
        block += '\0';
    }
    return block + '\0';
}

}  // namespace

ProgramRun run_bandix(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& environment) {
    TempDir streams;
    HANDLE out = inheritable_file(streams.path("out"));
    HANDLE err = inheritable_file(streams.path("err"));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    std::string command = quoted(BANDIX_PATH);
    for (const std::string& arg : args) {
        command += ' ';
        command += quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::string block = environment_block(environment);
    ProgramRun run;
    bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                  cwd.c_str(), &startup, &process) != 0;
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started) << "CreateProcess failed: " << GetLastError();
    if (!started) {
        return run;
    }
    auto limit = static_cast<DWORD>(std::chrono::milliseconds(TIMEOUT).count());
    if (WaitForSingleObject(process.hProcess, limit) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xFFFFFFFF);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "bandix did not end within " << TIMEOUT.count() << " s";
    } else {
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        run.status = status;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = read_file(streams.path("out"));
    run.err = read_file(streams.path("err"));
    return run;
}
