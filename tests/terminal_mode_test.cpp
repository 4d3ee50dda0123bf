// The terminal around a run: its mode after every way the run ends, Ctrl-Z
// and going on, a run in the background, and a terminal shared with other
// programs. The built program runs with a fresh pseudo-terminal as its
// controlling terminal, keys typed into the master side, the console read
// back from it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

bool is_stopped(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] == 'T';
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
    pty.type_ahead(c.keys);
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
    pty.type_ahead("\x1b\n");  // whole lines, so they could be read at once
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
    pty.type_ahead("\x1b");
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

}  // namespace
