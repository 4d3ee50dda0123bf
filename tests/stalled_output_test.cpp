// A stop while the output takes nothing more, is slow, or fails: a FIFO
// that is never read, a terminal held by Ctrl-S, a FIFO read slowly, a stuck
// printer, a file-size limit, a close that fails. The built program runs
// with a fresh pseudo-terminal as its controlling terminal, keys typed into
// the master side, the console read back from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// A console that takes nothing (standard output a pipe or socket that is
// full, its reader stopped, as a pager's may be) does not keep the run from
// ending either: the console's text that it does not take within the
// output's second is lost, and the cause on standard error still shows.

struct FullConsoleCase {
    const char* name;
    bool socket;  // a socket pair, as some shells make a pipeline of, or else a pipe
};

class FullConsole : public ::testing::TestWithParam<FullConsoleCase> {};

TEST_P(FullConsole, SigintEndsTheRunWithinTwoSeconds) {
    const FullConsoleCase& c = GetParam();
    StallingOutput output;
    int console[2];
    ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, console)
                       : pipe2(console, O_CLOEXEC),
              0);
    std::size_t filled = fill_until_full(console[1]);
    RunOptions options;
    options.streams = Streams::to_file;
    options.output_fd = console[1];
    StartedRun started = start_bandix(TO_THE_FIFO, output.dir.root, options);
    close(console[1]);
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    auto signal_time = Clock::now();
    kill(started.pid, SIGINT);
    ProgramRun run = finish_run(started);
    double took = seconds_since(signal_time);
    std::string shown = read_to_end(console[0]);
    close(console[0]);
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(shown, std::string(filled, 'p')) << "the console took more after all";
    EXPECT_EQ(run.err, "bandix: out.fifo: took nothing in time\n");
    EXPECT_TRUE(output.part_of_full(output.output()));
}

INSTANTIATE_TEST_SUITE_P(Consoles, FullConsole,
                         ::testing::Values(FullConsoleCase{"Pipe", false},
                                           FullConsoleCase{"Socket", true}),
                         case_name<FullConsoleCase>);

// ---------------------------------------------------------------------------
// An output or console that is held, or slow, when the key comes. When the
// terminal, console and output alike, is held by Ctrl-S (IXON, the
// terminal's usual mode), whatever the console does not take by the output's
// deadline is lost whole: the run ends in time, and after Ctrl-Q the
// terminal shows no piece of a message. When a FIFO's reader takes 2000
// bytes a second, the output still ends on a whole row.

// What the terminal shows within wait_ms, one read's worth: a run printing
// to the terminal never leaves it quiet for read_master.
std::string read_piece(const PseudoTerminal& pty, int wait_ms) {
    pollfd readable{pty.master, POLLIN, 0};
    char piece[4096];
    if (poll(&readable, 1, wait_ms) != 1) {
        return "";
    }
    ssize_t got = read(pty.master, piece, sizeof piece);
    return got > 0 ? std::string(piece, static_cast<std::size_t>(got)) : "";
}

// True when text is the start of a row of numbered_lines as the terminal
// shows it ("row 0000001\r\r\n", the terminal adding a CR before LF), up to
// before its LF.
bool starts_a_shown_row(const std::string& text) {
    const std::string shape = "row DDDDDDD\r\r";
    if (text.size() > shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool fits = shape[i] == 'D' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// Waits until the run has ended, or for at most seconds; how long it took.
double seconds_until_ended(TerminalRun* run, double seconds) {
    auto start = Clock::now();
    while (!run->finished() && seconds_since(start) < seconds) {
        usleep(1000);
    }
    return seconds_since(start);
}

TEST(HeldOutput, EscEndsTheRunWhileCtrlSHoldsTheTerminal) {
    TempDir dir;
    write_file(dir.path("in.txt"), numbered_lines(200000));
    PseudoTerminal pty;
    termios before = pty.mode();
    ASSERT_NE(before.c_iflag & IXON, 0U) << "the terminal must take Ctrl-S";
    TerminalRun run(pty, {"/F", "/dev/tty", "in.txt"}, dir.root);
    std::string shown;
    auto deadline = Clock::now() + TIMEOUT;
    while (shown.find(PRINTING) == std::string::npos) {
        ASSERT_LT(Clock::now(), deadline) << shown;
        shown += read_piece(pty, 100);
    }
    pty.type("\x13");
    // Read on until nothing more comes: the terminal holds the run, not a
    // full buffer.
    std::string more = read_piece(pty, 200);
    while (!more.empty()) {
        ASSERT_LT(Clock::now(), deadline) << "the terminal was never held";
        shown += more;
        more = read_piece(pty, 200);
    }
    ASSERT_FALSE(run.finished()) << "the run ended before the key";
    pty.type("\x1b");
    double took = seconds_until_ended(&run, 5);
    pty.type("\x11");
    shown += pty.read_master(200);
    EXPECT_EQ(run.exit_status(), 0) << shown;
    EXPECT_LT(took, 2.5);
    std::size_t last_line_end = shown.rfind('\n');
    ASSERT_NE(last_line_end, std::string::npos);
    std::string after_rows = shown.substr(last_line_end + 1);
    if (after_rows.rfind(PRINTING, 0) == 0) {  // held before the first row
        after_rows.erase(0, PRINTING.size());
    }
    EXPECT_TRUE(starts_a_shown_row(after_rows)) << "half-written text: " << after_rows;
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

// Waits until the terminal holds what is written to it, as Ctrl-S makes it:
// a stopped terminal has no room for a write. False after TIMEOUT.
bool wait_until_held(const PseudoTerminal& pty) {
    auto deadline = Clock::now() + TIMEOUT;
    for (;;) {
        pollfd writable{pty.slave, POLLOUT, 0};
        if (poll(&writable, 1, 0) == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        usleep(1000);
    }
}

// The console held by Ctrl-S while the run's last message is written, once
// every strip has gone: the key still ends the wait within the output's
// second, and the message is lost whole. ESC leaves the status of a run that
// printed every strip; SIGINT ends the run by SIGINT.
struct HeldMessageCase {
    const char* name;
    bool by_sigint;
};

class HeldLastMessage : public ::testing::TestWithParam<HeldMessageCase> {};

TEST_P(HeldLastMessage, TheKeyStillEndsTheRun) {
    const HeldMessageCase& c = GetParam();
    StallingOutput output;
    PseudoTerminal pty;
    termios before = pty.mode();
    ASSERT_NE(before.c_iflag & IXON, 0U) << "the terminal must take Ctrl-S";
    ASSERT_EQ(before.c_iflag & IXANY, 0U) << "any key would let the terminal go again";
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(run.wait_for_console(PRINTING)) << run.console;
    ASSERT_TRUE(output.wait_until_stalled()) << "the run never filled out.fifo";
    pty.type("\x13");
    ASSERT_TRUE(wait_until_held(pty)) << "Ctrl-S did not hold the terminal";
    // Every strip goes now, and the FIFO's end shows that the output is
    // closed: what follows is "finished.", which the terminal holds.
    std::string out = output.output();
    ASSERT_FALSE(run.finished()) << "the run ended while the terminal was held";
    if (c.by_sigint) {
        kill(run.pid, SIGINT);
    } else {
        pty.type("\x1b");
    }
    double took = seconds_until_ended(&run, 5);
    pty.type("\x11");
    std::string shown = run.console + pty.read_master(200);
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(run.wait(), c.by_sigint ? 100 + SIGINT : 1);
    EXPECT_EQ(out, output.full_output());
    EXPECT_EQ(shown, TERMINAL_BANNER + PRINTING) << "a piece of the message shows";
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldLastMessage,
                         ::testing::Values(HeldMessageCase{"Esc", false},
                                           HeldMessageCase{"SigintSentToTheProcess", true}),
                         case_name<HeldMessageCase>);

TEST(HeldOutput, EscLeavesAWholeRowInAFifoReadSlowly) {
    StallingOutput output;
    PseudoTerminal pty;
    TerminalRun run(pty, TO_THE_FIFO, output.dir.root);
    ASSERT_TRUE(run.wait_for_console(PRINTING)) << run.console;
    // Full before any byte is read, the FIFO's pages of 4096 bytes begin at
    // multiples of 4096 of the output, and the writer gets room again each
    // time the reader has read to the end of one.
    int capacity = fcntl(output.fifo, F_GETPIPE_SZ);
    int held = 0;
    auto deadline = Clock::now() + TIMEOUT;
    while (ioctl(output.fifo, FIONREAD, &held) == 0 && held < capacity) {
        ASSERT_LT(Clock::now(), deadline) << "the FIFO never filled";
        usleep(1000);
    }
    std::string out;
    std::atomic<std::size_t> read_so_far{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        // 100 bytes every 50 ms, on a schedule that a late wake-up does not shift.
        auto next = Clock::now();
        char piece[100];
        while (reading) {
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
            ssize_t got = read(output.fifo, piece, sizeof piece);
            if (got > 0) {
                out.append(piece, static_cast<std::size_t>(got));
                read_so_far += static_cast<std::size_t>(got);
            }
        }
    });
    // The key comes about 1.5 s before the FIFO has room again: later than
    // the second that the rows already written get, so the row cut where
    // that second ends must be finished in the time after it.
    deadline = Clock::now() + TIMEOUT;
    while (read_so_far < 1000 && Clock::now() < deadline) {
        usleep(1000);
    }
    bool read_in_time = read_so_far >= 1000;
    pty.type("\x1b");
    double took = seconds_until_ended(&run, 5);
    reading = false;
    reader.join();
    out += output.output();
    ASSERT_TRUE(read_in_time) << "the reader did not start";
    EXPECT_EQ(run.exit_status(), 0) << run.console;
    EXPECT_LT(took, 2.5);
    ASSERT_TRUE(output.part_of_full(out)) << "not the rows";
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "the output ends in the middle of a row";
}

// The printer that takes nothing: a pseudo-terminal whose other side never
// reads, or one held by XOFF. The reset cannot go either.

enum class Stuck { never_reads, xoff };

const char* stuck_name(Stuck how) {
    return how == Stuck::xoff ? "Xoff" : "NeverReads";
}

// For the test's name and its ctest label, which otherwise shows the bytes.
void PrintTo(Stuck how, std::ostream* os) {
    *os << stuck_name(how);
}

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
    StartedRun started = start_bandix({"/T"}, dir.root);
    // The line is shown just before the reset is tried; its two seconds run from there.
    ASSERT_TRUE(wait_for_output(&started, RESETTING)) << started.out_seen;
    auto start = Clock::now();
    ProgramRun run = finish_run(started);
    double took = seconds_since(start);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + NOT_READY);
    EXPECT_GT(took, 1.5) << "the printer was not given its two seconds";
    EXPECT_LT(took, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Printers, StuckPrinterRun,
                         ::testing::Values(Stuck::never_reads, Stuck::xoff),
                         [](const testing::TestParamInfo<Stuck>& shown) {
                             return std::string(stuck_name(shown.param));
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
    pty.type_ahead(c.keys);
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
    pty.type_ahead("x\x1b");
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
