// The Windows tests' own part of the helpers (test_support.h includes it):
// the built program run as a process of its own, under Wine on Linux.
#ifndef BANDIX_TESTS_WINDOWS_PROGRAM_RUN_WIN32_H
#define BANDIX_TESTS_WINDOWS_PROGRAM_RUN_WIN32_H

#include <chrono>
#include <string>
#include <vector>

// The longest that any one wait of the tests lasts: a run still going then
// is ended by its process handle, and the test fails saying so.
constexpr auto TIMEOUT = std::chrono::seconds(30);

// Seconds since start.
double seconds_since(std::chrono::steady_clock::time_point start);

struct ProgramRun {
    unsigned long status = 0xFFFFFFFF;  // exit code; 0xFFFFFFFF when it did not end in time
    std::string out;                    // everything written to standard output
    std::string err;                    // everything written to standard error
};

// Runs the built bandix.exe with args (each quoted as the C runtime parses
// them back) in folder cwd, standard input NUL, standard output and error
// into files of the run's own; environment entries NAME=value are added.
ProgramRun run_bandix(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& environment = {});

#endif
