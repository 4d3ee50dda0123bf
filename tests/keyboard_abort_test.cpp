// Stopping a run from the keyboard: the built program run with a fresh
// pseudo-terminal as its controlling terminal, keys typed into the master
// side, the console read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool reads_single_keys(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

void no_echo(termios* t) {
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO);
}

void no_echo_no_signals(termios* t) {
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
}

bool is_stopped(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] == 'T';
}

std::string first_rows(const std::string& text, int rows) {
    size_t end = 0;
    for (int i = 0; i < rows; ++i) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

void raw_keys(termios* t) {  // as a pager sets it
    t->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// In.txt of 200000 rows in a fresh folder, and out.fifo there, which the
// test holds open and reads only when it chooses: a run printing to it waits
// once the FIFO is full.
struct StallingOutput {
    StallingOutput() : text(numbered_lines(200000)) {
        write_file(dir.path("in.txt"), text);
        fifo = open_new_fifo(dir.path("out.fifo"));
    }
    ~StallingOutput() { close(fifo); }
    StallingOutput(const StallingOutput&) = delete;
    StallingOutput& operator=(const StallingOutput&) = delete;

    // Waits until the run has filled the FIFO and waits on it.
    bool wait_until_stalled() const { return wait_until_fifo_stalled(dir.path("out.fifo"), fifo); }
    // Everything the run wrote, once it has closed the FIFO.
    std::string output() const { return read_to_end(fifo); }
    std::string full_output() const { return crlf(text) + "\f"; }
    bool part_of_full(const std::string& out) const {
        return !out.empty() && out.size() < full_output().size() &&
               out == full_output().substr(0, out.size());
    }

    TempDir dir;
    std::string text;
    int fifo = -1;
};

const std::vector<std::string> TO_THE_FIFO = {"/F", "out.fifo", "in.txt"};

// ---------------------------------------------------------------------------
// Keys typed before printing starts wait, and are taken one per row.

struct TypedAheadCase {
    const char* name;
    void (*user_mode)(termios*);
    std::string keys;
    int lines;         // of the input file
    int rows_printed;  // -1: the whole file, and the run finishes
    int keys_left;
};

class TypedAhead : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, KeysAreTakenOnePerRow) {
    const TypedAheadCase& c = GetParam();
    TempDir dir;
    std::string text = numbered_lines(c.lines);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal pty;
    pty.set_mode(c.user_mode);
    termios before = pty.mode();
    pty.type(c.keys);
    TerminalRun run(pty, {"/F", "out.txt", "in.txt"}, dir.root);
    int status = run.exit_status();
    EXPECT_TRUE(same_mode(pty.mode(), before));
    std::string out = read_file(dir.path("out.txt"));
    if (c.rows_printed < 0) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . finished.");
        EXPECT_EQ(out, crlf(text) + "\f");
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
        EXPECT_EQ(out, crlf(first_rows(text, c.rows_printed)));
    }
    EXPECT_EQ(pty.keys_waiting(), c.keys_left);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedAhead,
    ::testing::Values(
        TypedAheadCase{"EscStopsAfterTheFirstRow", no_echo, "\x1b", 5000, 1, 0},
        TypedAheadCase{"OtherKeyIsSwallowedThenEscStops", no_echo, "x\x1b", 5000, 2, 0},
        TypedAheadCase{"CtrlCAsAByteStops", no_echo_no_signals, "a\x03", 5000, 2, 0},
        TypedAheadCase{"SpaceIsSwallowedAndTheRunFinishes", no_echo, " ", 3, -1, 0},
        TypedAheadCase{"OneKeyPerRowSoLaterKeysWait", no_echo, "ab\x1b", 2, -1, 1},
        TypedAheadCase{"AnEmptyFileIsNeverPolled", no_echo, "\x1b", 0, -1, 1},
        // Arrow and function keys come as escape sequences and
        // are other keys, each sequence one key.
        TypedAheadCase{"UpArrowIsAnOtherKey", no_echo, "\x1b[A", 3, -1, 0},
        TypedAheadCase{"F1IsAnOtherKey", no_echo, "\x1bOP", 3, -1, 0},
        TypedAheadCase{"F5IsAnOtherKey", no_echo, "\x1b[15~", 3, -1, 0},
        TypedAheadCase{"ArrowThenEscStopsAfterTheSecondRow", no_echo, "\x1b[D\x1b", 5000, 2, 0},
        TypedAheadCase{"EscFollowedByAnotherByteStops", no_echo, "\x1bx", 5000, 1, 0},
        // A terminal another program reads singly (a pager) is
        // left to it: no keys are taken, its mode stays.
        TypedAheadCase{"RawTerminalIsLeftAlone", raw_keys, "\x1b", 5000, -1, 1}),
    case_name<TypedAheadCase>);

// ---------------------------------------------------------------------------
// Stopping a run in the middle. The output is a FIFO that is read only after
// the key, so the run is still printing when the key arrives.

struct MidRunCase {
    const char* name;
    void (*user_mode)(termios*);
    std::string keys;   // typed; empty: SIGINT sent instead
    int read_after_ms;  // the FIFO is read this long after the key
    bool ended_by_sigint;
};

class MidRun : public ::testing::TestWithParam<MidRunCase> {};

TEST_P(MidRun, StopsOnARowBoundaryWithEveryEarlierRowWritten) {
    const MidRunCase& c = GetParam();
    TempDir dir;
    std::string text = numbered_lines(200000);
    write_file(dir.path("in.txt"), text);
    int fifo = open_new_fifo(dir.path("out.fifo"));
    ASSERT_GE(fifo, 0);
    PseudoTerminal pty;
    pty.set_mode(c.user_mode);
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    if (c.keys.empty()) {
        kill(run.pid, SIGINT);
    } else {
        pty.type(c.keys);
    }
    usleep(static_cast<useconds_t>(c.read_after_ms) * 1000);
    std::string out = read_to_end(fifo);
    close(fifo);
    // SIGINT, from the terminal or sent, ends the program by SIGINT after
    // the same stop as a key's, so that a shell's loop stops too.
    EXPECT_EQ(run.wait(), c.ended_by_sigint ? 100 + SIGINT : 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    std::string full = crlf(text) + "\f";
    ASSERT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), full.size());
    EXPECT_TRUE(out == full.substr(0, out.size())) << "not a prefix of the full output";
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "did not stop on a row boundary";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MidRun,
    ::testing::Values(MidRunCase{"Esc", no_echo, "\x1b", 0, false},
                      MidRunCase{"CtrlCFromTheTerminalAsSigint", no_echo, "\x03", 0, true},
                      MidRunCase{"CtrlCAsAByte", no_echo_no_signals, "\x03", 0, false},
                      MidRunCase{"SigintSentToTheProcess", no_echo, "", 0, true},
                      // A slow reader still gets every row
                      // up to a whole one.
                      MidRunCase{"EscWithTheReaderHalfASecondLate", no_echo, "\x1b", 500, false}),
    case_name<MidRunCase>);

// ---------------------------------------------------------------------------
// Stopping a run that prints to the printer: the stand-in printer device is
// a raw pseudo-terminal.

struct PrinterCase {
    const char* name;
    std::vector<std::string> output_switch;
    bool reset;
};

class AbortOnPrinter : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(AbortOnPrinter, FinishedRowsThenTheResetForPrnOnly) {
    const PrinterCase& c = GetParam();
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    PtyPrinter printer(BANDIX_TEST_PRINTER);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type("x\x1b");
    std::vector<std::string> args = c.output_switch;
    args.push_back("in.txt");
    TerminalRun run(pty, args, dir.root);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    EXPECT_EQ(printer.received(), crlf(first_rows(text, 2)) + (c.reset ? RESET_BYTES : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Names, AbortOnPrinter,
    ::testing::Values(PrinterCase{"Prn", {}, true},
                      PrinterCase{"LowerCasePrnGiven", {"/F", "prn"}, true},
                      PrinterCase{"DevicePathGiven", {"/F", BANDIX_TEST_PRINTER}, false}),
    case_name<PrinterCase>);

// A printer that takes its bytes in blocks, as a FIFO to a spooler does
// (unlike a terminal, which gets each row at its newline): the finished rows
// are handed over before the reset empties the printer's buffer.
TEST(AbortOnPrinter, FinishedRowsReachABufferedPrinterBeforeTheReset) {
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    int fifo = open_new_fifo(dir.path("printer.fifo"));
    ASSERT_GE(fifo, 0);
    SymbolicLink printer(dir.path("printer.fifo"), BANDIX_TEST_PRINTER);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type("x\x1b");
    TerminalRun run(pty, {"in.txt"}, dir.root);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    EXPECT_EQ(read_to_end(fifo), crlf(first_rows(text, 2)) + RESET_BYTES);
    close(fifo);
}

TEST(AbortOnPrinter, ResetThatCannotReachThePrinterIsReported) {
    TempDir dir;
    std::string text = numbered_lines(100000);
    write_file(dir.path("in.txt"), text);
    PtyPrinter printer(BANDIX_TEST_PRINTER);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, {"in.txt"}, dir.root);
    // Nothing is read from the printer yet, so the run waits on it while
    // the printer's name disappears and the key is typed.
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    unlink(BANDIX_TEST_PRINTER);
    pty.type("\x1b");
    std::string received;
    auto deadline = Clock::now() + TIMEOUT;
    while (!run.finished() && Clock::now() < deadline) {
        received += printer.received(20);
    }
    EXPECT_EQ(run.exit_status(), 0);
    received += printer.received(0);
    EXPECT_EQ(run.console, TERMINAL_BANNER +
                               "Printing. . . terminated.\r\nPrinter not ready.\r\n"
                               "bandix: " BANDIX_TEST_PRINTER ": No such file or directory\r\n");
    std::string full = crlf(text) + "\f";
    ASSERT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), full.size());
    EXPECT_TRUE(received == full.substr(0, received.size()));
    EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
}

// ---------------------------------------------------------------------------
// A terminal as the output gets every row at its newline. The key stops the
// run after its first row; the console, a full pipe, then holds the run as
// "terminated." fills the console's block of 512 bytes, with nothing more
// written to the output.

// Fills the pipe that fd writes to; returns the number of bytes it took.
std::size_t fill_pipe(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t filled = 0;
    const std::string chunk(4096, 'p');
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        ssize_t put = 0;
        while ((put = write(fd, chunk.data(), size)) > 0) {
            filled += static_cast<std::size_t>(put);
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return filled;
}

TEST(TerminalAsOutput, GetsTheFirstRowBeforeAnythingMoreIsWritten) {
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal output;
    output.make_raw();
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type("\x1b");
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    std::size_t filled = fill_pipe(console[1]);
    // 507 bytes of console text before "terminated.".
    const std::string surplus(451, 's');
    const std::string console_text =
        BANNER + "Extra parameters ignored: \"" + surplus + "\".\n" + "Printing. . . terminated.";
    // The strips go to standard output, the terminal, so the console goes to
    // standard error, the pipe (a console piped on standard output would
    // leave the keys to the program reading it).
    TerminalRun run(pty, {"/F", "/dev/stdout", "in.txt", surplus}, dir.root, Place::foreground, -1,
                    [&output, &console] {
                        dup2(output.slave, STDOUT_FILENO);
                        dup2(console[1], STDERR_FILENO);
                    });
    close(console[1]);
    std::string first_row = crlf(first_rows(text, 1));
    EXPECT_EQ(output.read_master(300, first_row.size()), first_row);

    std::string console_out = read_to_end(console[0]);
    close(console[0]);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(console_out, std::string(filled, 'p') + console_text);
    EXPECT_EQ(output.read_master(0), "");
}

// ---------------------------------------------------------------------------
// The terminal's mode after the run is the mode before it, whichever way the
// run ends.

struct EndingCase {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string keys;  // typed ahead
    int signal;        // sent mid-run, with the output a FIFO; 0 for none
    const char* ending_message;
};

class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, LeavesTheTerminalAsItWas) {
    const EndingCase& c = GetParam();
    TempDir dir;
    write_file(dir.path("in.txt"), c.input);
    PseudoTerminal pty;  // the terminal's usual mode: canonical, with echo and signals
    termios before = pty.mode();
    pty.type(c.keys);
    int fifo = -1;
    std::vector<std::string> args = c.args;
    if (c.signal != 0) {
        fifo = open_new_fifo(dir.path("out.fifo"));
        ASSERT_GE(fifo, 0);
        args = {"/F", "out.fifo"};
    }
    args.push_back("in.txt");
    TerminalRun run(pty, args, dir.root);
    if (c.signal != 0) {
        ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
        EXPECT_TRUE(reads_single_keys(pty.mode())) << "the mode was not set while printing";
        kill(run.pid, c.signal);
        EXPECT_EQ(run.ending_signal(), c.signal);
        close(fifo);
    } else {
        run.wait();
    }
    EXPECT_NE(run.console.find(c.ending_message), std::string::npos) << run.console;
    EXPECT_TRUE(same_mode(pty.mode(), before)) << run.console;
}

const std::string LONG_LINE = std::string(2000, 'w') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Endings, Ending,
    ::testing::Values(
        EndingCase{"Finished", "a\nb\n", {"/F", "out.txt"}, "", 0, "finished."},
        EndingCase{"Terminated", numbered_lines(100), {"/F", "out.txt"}, "\x1b", 0, "terminated."},
        EndingCase{"ColumnLimit",
                   LONG_LINE,
                   {"/W", "1500", "/F", "out.txt"},
                   "",
                   0,
                   "Overflow page too wide."},
        EndingCase{"OutputError",
                   numbered_lines(1000),
                   {"/F", "/dev/full"},
                   "",
                   0,
                   "Output error on /dev/full."},
        EndingCase{"Sigterm", numbered_lines(200000), {}, "", SIGTERM, "Printing. . . "},
        EndingCase{"Sighup", numbered_lines(200000), {}, "", SIGHUP, "Printing. . . "},
        EndingCase{"Sigquit", numbered_lines(200000), {}, "", SIGQUIT, "Printing. . . "},
        EndingCase{"Sigusr1", numbered_lines(200000), {}, "", SIGUSR1, "Printing. . . "},
        EndingCase{"Sigusr2", numbered_lines(200000), {}, "", SIGUSR2, "Printing. . . "},
        EndingCase{"Sigalrm", numbered_lines(200000), {}, "", SIGALRM, "Printing. . . "},
        EndingCase{"Sigvtalrm", numbered_lines(200000), {}, "", SIGVTALRM, "Printing. . . "},
        EndingCase{"Sigprof", numbered_lines(200000), {}, "", SIGPROF, "Printing. . . "},
        EndingCase{"Sigxcpu", numbered_lines(200000), {}, "", SIGXCPU, "Printing. . . "},
        EndingCase{"Sigrtmin", numbered_lines(200000), {}, "", SIGRTMIN, "Printing. . . "},
        EndingCase{"Sigrtmax", numbered_lines(200000), {}, "", SIGRTMAX, "Printing. . . "}),
    case_name<EndingCase>);

// Ctrl-Z gives the shell its mode back for the time of the stop; going on
// takes single keys again.
TEST(Stop, PutsTheModeBackWhileStoppedAndTakesItAgainOnContinuing) {
    TempDir dir;
    write_file(dir.path("in.txt"), numbered_lines(200000));
    int fifo = open_new_fifo(dir.path("out.fifo"));
    ASSERT_GE(fifo, 0);
    PseudoTerminal pty;
    termios before = pty.mode();
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    pty.type("\x1a");  // Ctrl-Z: SIGTSTP from the terminal
    auto deadline = Clock::now() + TIMEOUT;
    while (!is_stopped(run.pid) && Clock::now() < deadline) {
        usleep(1000);
    }
    ASSERT_TRUE(is_stopped(run.pid));
    EXPECT_TRUE(same_mode(pty.mode(), before));
    kill(run.pid, SIGCONT);
    while (!reads_single_keys(pty.mode()) && Clock::now() < deadline) {
        usleep(1000);
    }
    EXPECT_TRUE(reads_single_keys(pty.mode()));
    pty.type("\x1b");
    read_to_end(fifo);
    close(fifo);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_NE(run.console.find("Printing. . . terminated."), std::string::npos) << run.console;
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

// ---------------------------------------------------------------------------
// A run outside the terminal's foreground leaves the terminal and its keys
// alone, and is never stopped for touching them.

// A long run whose output is a FIFO read only after the keys, so that the run
// is still printing when they arrive.
class Background : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path("in.txt"), text);
        fifo = open_new_fifo(dir.path("out.fifo"));
        ASSERT_GE(fifo, 0);
    }
    void TearDown() override { close(fifo); }

    // Reads the output to its end: the run prints every row and finishes,
    // never stopped.
    void expect_every_row_and_finished(TerminalRun& run) {
        std::string out = read_to_end(fifo);
        int status = run.wait();
        EXPECT_NE(status, STATUS_STOPPED) << "the background run was stopped";
        EXPECT_EQ(status, 1);
        // Keys typed meanwhile may be echoed between the two messages.
        EXPECT_NE(run.console.find("finished."), std::string::npos) << run.console;
        EXPECT_TRUE(out == crlf(text) + "\f");
    }

    TempDir dir;
    const std::string text = numbered_lines(200000);
    int fifo = -1;
};

TEST_F(Background, RunFinishesWithoutStoppingOrTakingKeys) {
    PseudoTerminal pty;
    termios before = pty.mode();
    pty.type("\x1b\n");  // whole lines, so they could be read at once
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root, Place::background);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    EXPECT_TRUE(same_mode(pty.mode(), before)) << "the mode was changed while printing";
    pty.type("\x1b\n");
    expect_every_row_and_finished(run);
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.keys_waiting(), 4);
}

// A run that the shell moves to the background in the middle (Ctrl-Z and bg)
// leaves the keys typed from then on to the foreground.
TEST_F(Background, RunMovedThereMidRunTakesNoKey) {
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    run.move_to_background();
    pty.type("\x1b");
    expect_every_row_and_finished(run);
    EXPECT_EQ(pty.keys_waiting(), 1);
}

// ---------------------------------------------------------------------------
// An output that takes nothing more (a FIFO whose reader holds it open and
// reads nothing) does not keep the run from being stopped. The rows it did
// not take are lost, which the run reports, a second after the key.

const std::string LOST_ON_THE_FIFO =
    "terminated.\r\nOutput error on out.fifo.\r\nbandix: out.fifo: took nothing in time\r\n";

struct StalledCase {
    const char* name;
    void (*user_mode)(termios*);
    std::string keys;  // typed; empty: SIGINT sent instead
    bool ended_by_sigint;
};

class StalledOutput : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledOutput, StopsWithinTwoSecondsAndReportsTheLostRows) {
    const StalledCase& c = GetParam();
    StallingOutput output;
    PseudoTerminal pty;
    pty.set_mode(c.user_mode);
    termios before = pty.mode();
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    pty.type("ab");  // other keys, thrown away while the output waits
    usleep(100000);
    auto key_time = Clock::now();
    if (c.keys.empty()) {
        kill(run.pid, SIGINT);
    } else {
        pty.type(c.keys);
    }
    EXPECT_EQ(run.wait(), c.ended_by_sigint ? 100 + SIGINT : 0);
    double took = seconds_since(key_time);
    EXPECT_GT(took, 0.8) << "the output was not given its second";
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . " + LOST_ON_THE_FIFO);
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.keys_waiting(), 0);
    EXPECT_TRUE(output.part_of_full(output.output()));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StalledOutput,
    ::testing::Values(StalledCase{"Esc", no_echo, "\x1b", false},
                      StalledCase{"CtrlCFromTheTerminalAsSigint", no_echo, "\x03", true},
                      StalledCase{"CtrlCAsAByte", no_echo_no_signals, "\x03", false},
                      StalledCase{"SigintSentToTheProcess", no_echo, "", true}),
    case_name<StalledCase>);

TEST(StalledOutput, SigintStopsARunWithoutATerminal) {
    StallingOutput output;
    StartedRun started = start_bandix(TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    auto signal_time = Clock::now();
    kill(started.pid, SIGINT);
    ProgramRun run = finish_run(started);
    double took = seconds_since(signal_time);
    EXPECT_GT(took, 0.8) << "the output was not given its second";
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, BANNER + "Printing. . . terminated.\nOutput error on out.fifo.\n");
    EXPECT_TRUE(output.part_of_full(output.output()));
}

// The printer that takes nothing: a pseudo-terminal whose other side never
// reads, or one held by XOFF. The reset cannot go either.

enum class Stuck { never_reads, xoff };

struct StuckPrinter : PtyPrinter {
    explicit StuckPrinter(Stuck how) : PtyPrinter(BANDIX_TEST_PRINTER) {
        if (how == Stuck::xoff) {
            terminal.set_mode([](termios* t) { t->c_iflag |= IXON; });
            terminal.type("\x13");
        }
    }

    // Fills the terminal until it takes no more, as a printer's buffer
    // fills, and counts the bytes in filled. The terminal moves bytes on to
    // its other side some time after a write, making room; once that side
    // holds all it can (READ_SIDE_FULL bytes, which nobody reads), nothing
    // moves any more, and a write that finds no room then will never find
    // any. False when that state is not reached within TIMEOUT.
    bool fill() {
        constexpr int READ_SIDE_FULL = 4095;  // a non-canonical terminal's read buffer
        fcntl(terminal.slave, F_SETFL, fcntl(terminal.slave, F_GETFL) | O_NONBLOCK);
        const std::string block(4096, 'x');
        auto deadline = Clock::now() + TIMEOUT;
        while (Clock::now() < deadline) {
            int held = 0;
            ioctl(terminal.master, FIONREAD, &held);
            bool took = false;
            for (std::size_t size : {block.size(), std::size_t{1}}) {
                ssize_t put = 0;
                while ((put = write(terminal.slave, block.data(), size)) > 0) {
                    filled += static_cast<std::size_t>(put);
                    took = true;
                }
            }
            if (!took && held >= READ_SIDE_FULL) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }

    std::size_t filled = 0;
};

class StuckPrinterRun : public ::testing::TestWithParam<Stuck> {};

TEST_P(StuckPrinterRun, EscEndsTheRunWithinTwoSecondsAndTellsWhatFailed) {
    TempDir dir;
    std::string text = numbered_lines(100000);
    write_file(dir.path("in.txt"), text);
    // The printer is full before the run starts, so that it takes nothing
    // of the run however late the terminal moves its bytes on.
    StuckPrinter printer(GetParam());
    if (GetParam() == Stuck::never_reads) {
        ASSERT_TRUE(printer.fill()) << "the printer still took bytes";
    }
    PseudoTerminal pty;
    termios before = pty.mode();
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    auto key_time = Clock::now();
    pty.type("\x1b");
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_LT(seconds_since(key_time), 2.5);
    // Each failure with its cause: the rows, then the reset, not taken in time.
    const std::string stuck = "bandix: " BANDIX_TEST_PRINTER ": took nothing in time\r\n";
    EXPECT_EQ(run.console, TERMINAL_BANNER +
                               "Printing. . . terminated.\r\nOutput error on PRN.\r\n" + stuck +
                               "Printer not ready.\r\n" + stuck);
    EXPECT_TRUE(same_mode(pty.mode(), before));
    std::string received = printer.received();
    ASSERT_GE(received.size(), printer.filled);
    EXPECT_EQ(received.substr(0, printer.filled), std::string(printer.filled, 'x'));
    received.erase(0, printer.filled);
    std::string full = crlf(text) + "\f";
    EXPECT_LT(received.size(), full.size());
    EXPECT_TRUE(received == full.substr(0, received.size())) << "not a prefix of the rows";
}

TEST_P(StuckPrinterRun, TerminateSwitchGivesUpWithinTwoSeconds) {
    TempDir dir;
    StuckPrinter printer(GetParam());
    if (GetParam() == Stuck::never_reads) {
        ASSERT_TRUE(printer.fill()) << "the printer still took bytes";
    }
    auto start = Clock::now();
    ProgramRun run = run_bandix({"/T"}, dir.root);
    double took = seconds_since(start);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + "Reseting printer, clearing print buffer.\nPrinter not ready.\n");
    EXPECT_GT(took, 1.5) << "the printer was not given its two seconds";
    EXPECT_LT(took, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Printers, StuckPrinterRun,
                         ::testing::Values(Stuck::never_reads, Stuck::xoff),
                         [](const testing::TestParamInfo<Stuck>& shown) {
                             return std::string(shown.param == Stuck::xoff ? "Xoff" : "NeverReads");
                         });

// ---------------------------------------------------------------------------
// A file-size limit makes the writes fail; the rows written before an abort
// key are flushed at the key, and a flush that fails is reported.

struct SizeLimitCase {
    const char* name;
    bool xfsz_ignored;  // by the caller; bandix ignores it itself either way
    void (*user_mode)(termios*);
    std::string keys;  // typed ahead
    rlim_t limit;
    int rows_written;  // before the key, or all of them
    std::string ending;
};

class SizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(SizeLimit, FailingWritesAreReported) {
    const SizeLimitCase& c = GetParam();
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal pty;
    pty.set_mode(c.user_mode);
    termios before = pty.mode();
    pty.type(c.keys);
    TerminalRun run(pty, {"/F", "out.txt", "in.txt"}, dir.root, Place::foreground, -1, [&c] {
        rlimit limit{c.limit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, c.xfsz_ignored ? SIG_IGN : SIG_DFL);
    });
    EXPECT_EQ(run.wait(), 0) << "bandix did not exit with status 0";
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . " + c.ending);
    EXPECT_EQ(read_file(dir.path("out.txt")),
              crlf(first_rows(text, c.rows_written)).substr(0, c.limit));
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

const std::string TERMINATED_BUT_LOST =
    "terminated.\r\nOutput error on out.txt.\r\nbandix: out.txt: File too large\r\n";

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimit,
    ::testing::Values(
        SizeLimitCase{"EscAfterTwoRows", true, no_echo, "x\x1b", 5, 2, TERMINATED_BUT_LOST},
        SizeLimitCase{"CtrlCAfterTwoRows", true, no_echo_no_signals, "x\x03", 5, 2,
                      TERMINATED_BUT_LOST},
        SizeLimitCase{"SigxfszLeftToItsDefaultByTheCaller", false, no_echo, "", 100, 1000,
                      "Output error on out.txt.\r\nbandix: out.txt: File too large\r\n"}),
    case_name<SizeLimitCase>);

// A close() that fails after an abort key (as NFS reports a write it had
// taken) is reported as a failed flush is, and the rows before the key are
// in the file.
TEST(AbortedRun, CloseThatFailsIsReported) {
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type("x\x1b");
    std::vector<std::string> fault = failing_close(dir.path("out.txt"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    fault.push_back(std::string("ASAN_OPTIONS=") +
                    (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    TerminalRun run(pty, {"/F", "out.txt", "in.txt"}, dir.root, Place::foreground, -1, [&fault] {
        for (std::string& entry : fault) {
            putenv(entry.data());
        }
    });
    EXPECT_EQ(run.wait(), 0) << "bandix did not exit with status 0";
    EXPECT_EQ(run.console, TERMINAL_BANNER +
                               "Printing. . . terminated.\r\nOutput error on out.txt.\r\n"
                               "bandix: out.txt: Input/output error\r\n");
    EXPECT_EQ(read_file(dir.path("out.txt")), crlf(first_rows(text, 2)));
}

// ---------------------------------------------------------------------------
// A terminal shared with other programs.

// Two runs in one process group (as xargs -P starts them), the second
// started once the first has set the terminal: the second takes nothing,
// and the mode afterwards is the mode before, whichever run ends first.
class SharedTerminal : public ::testing::TestWithParam<int> {};

TEST_P(SharedTerminal, TwoOverlappingRunsLeaveTheModeAsItWas) {
    int ends_first = GetParam();
    TempDir dir;
    std::string text = numbered_lines(200000);
    write_file(dir.path("in.txt"), text);
    int fifos[2] = {open_new_fifo(dir.path("0.fifo")), open_new_fifo(dir.path("1.fifo"))};
    ASSERT_GE(fifos[0], 0);
    ASSERT_GE(fifos[1], 0);
    PseudoTerminal pty;
    termios before = pty.mode();
    TerminalRun run(pty, {{"/F", "0.fifo", "in.txt"}, {"/F", "1.fifo", "in.txt"}}, dir.root);
    ASSERT_EQ(run.pids.size(), 2U);
    ASSERT_TRUE(wait_until_fifo_stalled(dir.path("0.fifo"), fifos[0])) << "0.fifo never filled";
    ASSERT_TRUE(wait_until_fifo_stalled(dir.path("1.fifo"), fifos[1])) << "1.fifo never filled";
    std::string first = read_to_end(fifos[ends_first]);
    std::string second = read_to_end(fifos[1 - ends_first]);
    close(fifos[0]);
    close(fifos[1]);
    EXPECT_EQ(run.wait(), 3) << "not both runs finished";
    EXPECT_TRUE(first == crlf(text) + "\f");
    EXPECT_TRUE(second == crlf(text) + "\f");
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

INSTANTIATE_TEST_SUITE_P(Order, SharedTerminal, ::testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& shown) {
                             return std::string(shown.param == 0 ? "FirstEndsFirst"
                                                                 : "SecondEndsFirst");
                         });

// A program that changes the mode while bandix prints (a pager started
// after it) is left to put back its own.
TEST(SharedTerminal, ModeChangedByAnotherProgramIsLeftAlone) {
    StallingOutput output;
    PseudoTerminal pty;
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    ASSERT_TRUE(reads_single_keys(pty.mode()));
    pty.set_mode([](termios* t) {
        t->c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
        t->c_cc[VMIN] = 0;
        t->c_cc[VTIME] = 5;
    });
    termios pagers = pty.mode();
    EXPECT_TRUE(output.output() == output.full_output());
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_TRUE(same_mode(pty.mode(), pagers));
}

// Strips piped on from standard output feed another program of the
// pipeline, which may take the terminal after bandix has looked at it: the
// run leaves the terminal and its keys alone.
TEST(SharedTerminal, StripsPipedFromStandardOutputLeaveTheTerminalAlone) {
    TempDir dir;
    std::string text = numbered_lines(100);
    write_file(dir.path("in.txt"), text);
    int strips[2];
    ASSERT_EQ(pipe(strips), 0);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    termios before = pty.mode();
    pty.type("\x1b");
    TerminalRun run(pty, {"/F", "/dev/stdout", "in.txt"}, dir.root, Place::foreground, -1,
                    [&strips] { dup2(strips[1], STDOUT_FILENO); });
    close(strips[1]);
    std::string out = read_to_end(strips[0]);
    close(strips[0]);
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(out, crlf(text) + "\f");
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . finished.");
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.keys_waiting(), 1);
}

// ---------------------------------------------------------------------------
// Arrow and function keys typed while a run waits on its output are other
// keys: each sequence, written in one piece, is thrown away whole.

struct SequenceCase {
    const char* name;
    std::string keys;
};

class SequenceDuringRun : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceDuringRun, LeavesTheOutputWhole) {
    const SequenceCase& c = GetParam();
    StallingOutput output;
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    pty.type(c.keys);
    EXPECT_TRUE(output.output() == output.full_output());
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . finished.");
    EXPECT_EQ(pty.keys_waiting(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, SequenceDuringRun,
                         ::testing::Values(SequenceCase{"Up", "\x1b[A"},
                                           SequenceCase{"F1", "\x1bOP"},
                                           SequenceCase{"F5", "\x1b[15~"}),
                         case_name<SequenceCase>);

// An ESC with nothing after it is the ESC key: the run stops at once, and
// "[A" typed a second later, when the run is over, is left for the shell.
TEST(SequenceDuringRun, EscThenBracketASecondLaterStopsAtTheEsc) {
    StallingOutput output;
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    auto key_time = Clock::now();
    pty.type("\x1b");
    std::string out = output.output();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_LT(seconds_since(key_time), 1.0);
    usleep(static_cast<useconds_t>((1.0 - std::min(seconds_since(key_time), 1.0)) * 1e6));
    pty.type("[A");
    // The terminal hands typed bytes on a moment after they are written.
    for (auto deadline = Clock::now() + std::chrono::seconds(1);
         pty.keys_waiting() < 2 && Clock::now() < deadline;) {
        usleep(1000);
    }
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    EXPECT_EQ(pty.keys_waiting(), 2);
    ASSERT_TRUE(output.part_of_full(out));
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "did not stop on a row boundary";
}

// The rest of a sequence is waited for 50 ms after its ESC. "[A" typed 20 ms
// after the ESC, in a write of its own, still makes one other key with it,
// and the run goes on; typed 120 ms after, it comes too late: the ESC was the
// ESC key, and "[A" is left for the shell.
struct GapCase {
    const char* name;
    int gap_ms;  // between the ESC and "[A"
    bool stops;
};

class EscThenBracket : public ::testing::TestWithParam<GapCase> {};

TEST_P(EscThenBracket, IsOneKeyWithinTheWindowAndTheEscKeyAfterIt) {
    const GapCase& c = GetParam();
    StallingOutput output;
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    pty.type("\x1b");
    auto esc_time = Clock::now();
    usleep(static_cast<useconds_t>(c.gap_ms) * 1000);
    pty.type("[A");
    double gap_ms = seconds_since(esc_time) * 1000;
    std::string out = output.output();
    if (!c.stops) {
        EXPECT_TRUE(out == output.full_output());
        EXPECT_EQ(run.exit_status(), 1);
        EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . finished.");
        EXPECT_EQ(pty.keys_waiting(), 0);
        EXPECT_LT(gap_ms, 40) << "the test itself typed \"[A\" late";
        return;
    }
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    // The terminal hands typed bytes on a moment after they are written.
    for (auto deadline = Clock::now() + TIMEOUT;
         pty.keys_waiting() < 2 && Clock::now() < deadline;) {
        usleep(1000);
    }
    EXPECT_EQ(pty.keys_waiting(), 2);
    ASSERT_TRUE(output.part_of_full(out));
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "did not stop on a row boundary";
}

INSTANTIATE_TEST_SUITE_P(Gaps, EscThenBracket,
                         ::testing::Values(GapCase{"TwentyMsApartIsAnArrowKey", 20, false},
                                           GapCase{"HundredTwentyMsApartIsEscThenText", 120, true}),
                         case_name<GapCase>);

}  // namespace
