// A stop while the output takes nothing more, or fails: a FIFO that is
// never read, a stuck printer, a file-size limit, a close that fails. The
// built program runs with a fresh pseudo-terminal as its controlling
// terminal, keys typed into the master side, the console read back from it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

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

}  // namespace
