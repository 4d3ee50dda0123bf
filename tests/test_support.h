// Helpers for the tests: temporary folders, files, and the built program run
// as a process of its own.
#ifndef BANDIX_TESTS_TEST_SUPPORT_H
#define BANDIX_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Names each test of a table after its case's name field, so listings show
// the name rather than the case's bytes.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// What the program writes to the console, as expected by the tests.
inline const std::string BANNER = "BANDIX 1.0\n\n";
inline const std::string HELP =
    "A wide file printer. Prints multiple pages of wide files.\n"
    "Written by the bandix developers; this edition runs on Linux.\n"
    "Syntax is BANDIX [/switches] infilename\n"
    "Switches:\n"
    "/W n     Width of page. Default is 80.\n"
    "/P n     Set page length and manually form feed. Default is\n"
    "         issue form feed control.\n"
    "/T       Terminate a previously started print job. Resets printer.\n"
    "/F name  Send output to a file. Default is to PRN.\n"
    "Press ESC to terminate while BANDIX is running.\n";
// The scanner's line on standard error for a bad switch.
inline const std::string ERROR_LINE = "get command line option: Invalid argument\n";

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct ProgramRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs the built bandix with args in folder cwd, standard input from
// /dev/null, in a session of its own (so without a controlling terminal).
// With BANDIX_VALGRIND set (not empty) in the environment, the program runs
// under valgrind's memcheck; an error it finds ends the run with status
// VALGRIND_ERROR_STATUS, which is also reported as a test failure.
constexpr int VALGRIND_ERROR_STATUS = 99;
ProgramRun run_bandix(const std::vector<std::string>& args, const std::string& cwd);

// The bytes of every strip's output as the program writes them: each newline
// of text as CR LF.
std::string crlf(const std::string& text);

#endif
