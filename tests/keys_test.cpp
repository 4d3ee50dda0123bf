// Keys on the controlling terminal that stop a run, and keys that do not:
// typed ahead, typed mid-run, arrow and function keys, with a file, a FIFO,
// the printer or a terminal as the output. The built program runs with a
// fresh pseudo-terminal as its controlling terminal, keys typed into the
// master side, the console read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

void raw_keys(termios* t) {  // as a pager sets it
    t->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
}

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
    pty.type_ahead(c.keys);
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
    pty.type_ahead("x\x1b");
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
    pty.type_ahead("x\x1b");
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

TEST(TerminalAsOutput, GetsTheFirstRowBeforeAnythingMoreIsWritten) {
    TempDir dir;
    std::string text = numbered_lines(1000);
    write_file(dir.path("in.txt"), text);
    PseudoTerminal output;
    output.make_raw();
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type_ahead("\x1b");
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    std::size_t filled = fill_until_full(console[1]);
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
