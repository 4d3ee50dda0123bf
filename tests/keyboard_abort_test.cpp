// Stopping a run from the keyboard: the built program run with a fresh
// pseudo-terminal as its controlling terminal, keys typed into the master
// side, the console read back from it.
#include <gtest/gtest.h>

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

// A file of count short numbered lines, all within one strip.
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
    size_t end = 0;
    for (int i = 0; i < rows; ++i) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

const std::string TERMINAL_BANNER = "BANDIX 1.0\r\n\r\n";  // as the terminal shows it: \n as CR LF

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

void PrintTo(const TypedAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedAhead : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, KeysAreTakenOnePerRow) {
    const TypedAheadCase& c = GetParam();
    TempDir dir;
    std::string text = numbered_lines(c.lines);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal pty;
    pty.set_mode(c.user_mode);
    pty.type(c.keys);
    TerminalRun run(pty, {"/F", "out.txt", "in.txt"}, dir.root);
    int status = run.exit_status();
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
    ::testing::Values(TypedAheadCase{"EscStopsAfterTheFirstRow", no_echo, "\x1b", 5000, 1, 0},
                      TypedAheadCase{"OtherKeyIsSwallowedThenEscStops", no_echo, "x\x1b", 5000, 2,
                                     0},
                      TypedAheadCase{"CtrlCAsAByteStops", no_echo_no_signals, "a\x03", 5000, 2, 0},
                      TypedAheadCase{"SpaceIsSwallowedAndTheRunFinishes", no_echo, " ", 3, -1, 0},
                      TypedAheadCase{"OneKeyPerRowSoLaterKeysWait", no_echo, "ab\x1b", 2, -1, 1},
                      TypedAheadCase{"AnEmptyFileIsNeverPolled", no_echo, "\x1b", 0, -1, 1}),
    case_name<TypedAheadCase>);

// ---------------------------------------------------------------------------
// Stopping a run in the middle. The output is a FIFO that is read only after
// the key, so the run is still printing when the key arrives.

struct MidRunCase {
    const char* name;
    void (*user_mode)(termios*);
    std::string keys;  // typed; empty: SIGINT sent instead
};

void PrintTo(const MidRunCase& c, std::ostream* os) {
    *os << c.name;
}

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
    std::string out = read_to_end(fifo);
    close(fifo);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    std::string full = crlf(text) + "\f";
    ASSERT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), full.size());
    EXPECT_TRUE(out == full.substr(0, out.size())) << "not a prefix of the full output";
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "did not stop on a row boundary";
}

INSTANTIATE_TEST_SUITE_P(Keys, MidRun,
                         ::testing::Values(MidRunCase{"Esc", no_echo, "\x1b"},
                                           MidRunCase{"CtrlCFromTheTerminalAsSigint", no_echo,
                                                      "\x03"},
                                           MidRunCase{"CtrlCAsAByte", no_echo_no_signals, "\x03"},
                                           MidRunCase{"SigintSentToTheProcess", no_echo, ""}),
                         case_name<MidRunCase>);

// ---------------------------------------------------------------------------
// Stopping a run that prints to the printer: the stand-in printer device is
// a raw pseudo-terminal.

const std::string RESET = "\x1b\x40\x07";

struct PrinterCase {
    const char* name;
    std::vector<std::string> output_switch;
    bool reset;
};

void PrintTo(const PrinterCase& c, std::ostream* os) {
    *os << c.name;
}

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
    EXPECT_EQ(printer.received(), crlf(first_rows(text, 2)) + (c.reset ? RESET : ""));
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
    EXPECT_EQ(read_to_end(fifo), crlf(first_rows(text, 2)) + RESET);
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
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.\r\nPrinter not ready.\r\n");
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
    TerminalRun run(pty, {"/F", output.slave_path, "in.txt", surplus}, dir.root, Place::foreground,
                    console[1]);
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

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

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
        EndingCase{"Sigquit", numbered_lines(200000), {}, "", SIGQUIT, "Printing. . . "}),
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

}  // namespace
