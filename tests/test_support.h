// Helpers for the tests: temporary folders, files, and the built program run
// as a process of its own.
#ifndef BANDIX_TESTS_TEST_SUPPORT_H
#define BANDIX_TESTS_TEST_SUPPORT_H

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

// A case of a table: anything with a name field.
template <class Case>
concept NamedCase = requires(const Case& c) {
    std::string_view(c.name);
};

// Names each test of a table after its case's name field, so listings show
// the name rather than the case's bytes.
template <NamedCase Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Shows a case by its name in gtest's messages, in place of its bytes. gtest
// looks for PrintTo beside the case's type, so a test file brings this one
// there with "using ::PrintTo;" in the namespace of its cases.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// What the program writes to the console, as expected by the tests.
inline const std::string BANNER = "BANDIX 1.0\n\n";
// The banner as a terminal shows it: each newline as CR LF.
inline const std::string TERMINAL_BANNER = "BANDIX 1.0\r\n\r\n";
// The console's line for /T, and the bytes of the printer reset it sends.
inline const std::string RESETTING = "Reseting printer, clearing print buffer.\n";
inline const std::string RESET_BYTES = "\x1B\x40\x07";
// ... and the console of a /T that finds no printer.
inline const std::string NOT_READY = RESETTING + "Printer not ready.\n";
// The console once printing has begun, and the end of a run that printed
// every strip.
inline const std::string PRINTING = "Printing. . . ";
inline const std::string FINISHED = PRINTING + "finished.";
// The console of a run whose PRN cannot be opened.
inline const std::string INVALID_PRN = "Invalid output file PRN. BANDIX/? for help.";
// A short line and one of 90 characters, and their two strips at the
// default width as a run prints them.
inline const std::string TWO_STRIPS = "short\n" + std::string(90, 'x') + "\n";
inline const std::string TWO_STRIPS_PRINTED =
    "short\r\n" + std::string(80, 'x') + "\r\n\f" + "\r\n" + std::string(10, 'x') + "\r\n\f";
inline const std::string HELP =
    "A wide file printer. Prints multiple pages of wide files.\n"
#ifdef _WIN32
    "Written by the bandix developers; this edition runs on Windows.\n"
#else
    "Written by the bandix developers; this edition runs on Linux.\n"
#endif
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

// Points path at target for the object's life; the link is removed afterwards
// (and first, when an interrupted run left it).
struct SymbolicLink {
    SymbolicLink(const std::string& target, std::string link_path);
    ~SymbolicLink();
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;
    std::string path;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// True when anything at all, a dangling link included, stands at path.
bool path_taken(const std::string& path);

// How many times part shows in text, the shows not overlapping.
std::size_t occurrences(const std::string& text, const std::string& part);

// text with every key in it replaced by value.
std::string replaced(std::string text, const std::string& key, const std::string& value);

// "@DIR@" in text replaced by the run's folder dir: arguments and console
// text that name it.
std::string with_run_folder(std::string text, const std::string& dir);

// A line of length characters that shows where it was cut: a, b, c, ... z, a, ...
std::string letters(std::size_t length);

// A file of count short numbered lines, all within one strip.
std::string numbered_lines(int count);

// The first rows lines of text, each with its newline.
std::string first_rows(const std::string& text, int rows);

// The bytes of every strip's output as the program writes them: each newline
// of text as CR LF.
std::string crlf(const std::string& text);

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// The Windows build's tests run the program their own way (tests/windows/).
#include "windows/program_run_win32.h"
#else
// The longest that any one wait of the tests lasts: for a run to end, for
// bytes to arrive, for a condition. A run still going then is killed by its
// pid, and the test fails saying so. (Each test as a whole has a longer limit
// of its own in CTest.)
constexpr auto TIMEOUT = std::chrono::seconds(30);

// Seconds since start, for the time limits that the tests check.
double seconds_since(Clock::time_point start);

// Reads what arrives on fd: waits until at least at_least bytes have come,
// then reads on until nothing more arrives for quiet_ms milliseconds, or the
// writing end is closed. Returns within TIMEOUT; bytes that still
// arrive then are a test failure.
std::string read_arriving(int fd, int quiet_ms, std::size_t at_least = 0);

// Makes a FIFO at path and opens its reading end, without waiting for a
// writer; -1 when either fails.
int open_new_fifo(const std::string& path);

// Reads fd until its writing end is closed; a failure when that takes longer
// than TIMEOUT.
std::string read_to_end(int fd);

// Fills the pipe or socket that fd writes to with 'p' bytes until it takes
// no more; returns the number of bytes it took.
std::size_t fill_until_full(int fd);

// Waits until the FIFO at path, whose reading end reader the test holds and
// leaves unread, takes nothing more from the program writing to it: a writer
// would have to wait, and the bytes in it have stayed the same for 200 ms.
// False when that does not happen within TIMEOUT.
bool wait_until_fifo_stalled(const std::string& path, int reader);

// In.txt of 200000 rows in a fresh folder, and out.fifo there, which the
// test holds open and reads only when it chooses: a run printing to it waits
// once the FIFO is full.
struct StallingOutput {
    StallingOutput();
    ~StallingOutput();
    StallingOutput(const StallingOutput&) = delete;
    StallingOutput& operator=(const StallingOutput&) = delete;

    // Waits until the run has filled the FIFO and waits on it.
    bool wait_until_stalled() const;
    // Everything the run wrote, once it has closed the FIFO.
    std::string output() const { return read_to_end(fifo); }
    std::string full_output() const { return crlf(text) + "\f"; }
    // Some of the rows, but not all: where a stopped run leaves the output.
    bool part_of_full(const std::string& out) const;

    TempDir dir;
    std::string text;
    int fifo = -1;
};

// The arguments that print in.txt to the FIFO.
inline const std::vector<std::string> TO_THE_FIFO = {"/F", "out.fifo", "in.txt"};

// How a run's standard streams are set up. In every form the run starts in a
// session of its own (so without a controlling terminal) with the default
// action for SIGPIPE, as a shell would start it, and its standard error is
// read into ProgramRun.
enum class Streams {
    captured,       // input /dev/null, output read into ProgramRun
    closed,         // input and output closed, as a daemon may start a program
    output_closed,  // input /dev/null, output closed (>&-)
    reader_gone,    // input /dev/null, output a pipe whose reading end is closed
    // Input /dev/null, output RunOptions::output_fd, as a shell's redirection
    // would give it: a file the caller opened (>, >> or 1<>), a terminal, or
    // a terminal that is standard error too (given as RunOptions::error_fd as
    // well), as in a shell's window.
    to_file,
    appended,
    to_input,
    terminal,
    shared_terminal,
};

// The user the unprivileged runs are made as, when the tests run as root.
constexpr uid_t UNPRIVILEGED_ID = 65534;  // nobody, group nogroup

struct RunOptions {
    Streams streams = Streams::captured;
    // As UNPRIVILEGED_ID when the tests run as root, whom file permissions do
    // not stop; the run's folder must then be handed to that user (see
    // hand_to_unprivileged_user). Without root the run is the tests' own user.
    bool unprivileged = false;
    int output_fd = -1;  // for Streams::to_file, terminal and shared_terminal
    // Standard error, when not -1: this descriptor in place of the pipe that
    // ProgramRun::err is read from (err then stays empty).
    int error_fd = -1;
    // RLIMIT_FSIZE for the program, with SIGXFSZ ignored, so that a write
    // beyond the limit fails; negative for no limit.
    long file_size_limit = -1;
    // Entries NAME=value added to the program's environment.
    std::vector<std::string> environment;
    // Standard input instead of /dev/null, when not -1.
    int input_fd = -1;
    // Given to the program as its descriptor 63, as bash gives <(command)
    // (named /dev/fd/63), when not -1.
    int descriptor_63 = -1;
};

// The environment entries that make the tests' shim (tests/shim.cpp) fail
// every close() of the file at path.
std::vector<std::string> failing_close(const std::string& path);
// ... and make /dev/null impossible to open.
std::vector<std::string> no_dev_null();
// ... and make the machine one without libcups: the program cannot load it,
// and cannot run at all if it needs it at start.
std::vector<std::string> no_libcups();

struct ProgramRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended the program, or 0
    std::string out;  // everything written to standard output (captured only)
    std::string err;  // everything written to standard error
};

// A run started by start_bandix and not yet finished. One that the test
// leaves unfinished (after a failed assertion) is killed and reaped when the
// object goes.
struct StartedRun {
    StartedRun() = default;
    StartedRun(StartedRun&& other) noexcept;
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    StartedRun& operator=(StartedRun&&) = delete;
    ~StartedRun();

    pid_t pid = -1;
    int out = -1;  // reading ends of standard output (captured only) and error
    int err = -1;
    bool under_valgrind = false;
    std::unique_ptr<TempDir> program_copy;  // for an unprivileged run
    std::string out_seen;                   // read by wait_for_output; finish_run puts it first
    std::string err_seen;
};

// Starts the built bandix with args in folder cwd. With BANDIX_VALGRIND set
// (not empty) in the environment, the program runs under valgrind's memcheck;
// an error it finds ends the run with status VALGRIND_ERROR_STATUS, which
// finish_run also reports as a test failure. Valgrind then makes no files of
// its own, so a file-size limit leaves it alone.
constexpr int VALGRIND_ERROR_STATUS = 99;
// True when BANDIX_VALGRIND asks for the runs under valgrind.
bool valgrind_wanted();
StartedRun start_bandix(const std::vector<std::string>& args, const std::string& cwd,
                        const RunOptions& options = {});

// Reads the run's output and error until its output holds text; false when
// TIMEOUT came first or the output ended without it. A test times what
// follows from here, not from the start, which valgrind makes slow.
bool wait_for_output(StartedRun* run, const std::string& text);

// Reads the run's output and error to their ends and waits for its exit. A
// run still going after TIMEOUT is killed by its pid, and the test
// fails saying so; its status is then -1.
ProgramRun finish_run(StartedRun& run);

// start_bandix and finish_run at once.
ProgramRun run_bandix(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options = {});

// Gives root and everything under it to UNPRIVILEGED_ID when the tests run as
// root; does nothing otherwise.
void hand_to_unprivileged_user(const std::string& root);

#endif  // _WIN32

#endif
