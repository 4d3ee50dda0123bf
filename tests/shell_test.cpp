// The program under a shell: an interactive bash on a pseudo-terminal runs
// bandix in loops, as a job that is stopped and continued, and in pipelines
// with a pager; and a run started straight on a terminal, with no shell to
// continue a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

const std::string PROMPT = "<ready>";

bool is_stopped(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] == 'T';
}

// The terminal mode that `echo "NAME=$(stty -g)"` showed, given "NAME=";
// empty when it did not show.
std::string shown_mode(const std::string& console, const std::string& name) {
    for (std::size_t at = console.find(name); at != std::string::npos;
         at = console.find(name, at + 1)) {
        std::size_t start = at + name.size();
        std::size_t end = console.find_first_not_of("0123456789abcdef:", start);
        if (end != start && end != std::string::npos) {
            return console.substr(start, end - start);
        }
    }
    return "";
}

// A large input: at the reader's pace a run over it lasts far longer than a
// test, until a key stops it.
std::string long_input() {
    return numbered_lines(2000000);
}

// Reads the FIFO at path at a steady pace (4 KB every 10 ms) in a thread of
// its own, so that a run printing to it goes on printing rows, slowly, for as
// long as the test needs.
struct PacedReader {
    explicit PacedReader(const std::string& path) : fd(open_new_fifo(path)) {
        if (fd < 0) {
            throw std::runtime_error("cannot make " + path);
        }
        reader = std::thread([this] {
            char buffer[4096];
            while (!finish) {
                ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    bytes += got;
                }
                usleep(10000);
            }
        });
    }
    ~PacedReader() {
        finish = true;
        reader.join();
        close(fd);
    }
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    // Waits until count more bytes have been read; false after TIMEOUT.
    bool wait_for_more(long long count) const {
        long long until = bytes + count;
        auto deadline = Clock::now() + TIMEOUT;
        while (bytes < until) {
            if (Clock::now() > deadline) {
                return false;
            }
            usleep(1000);
        }
        return true;
    }

    int fd = -1;
    std::atomic<bool> finish{false};
    std::atomic<long long> bytes{0};
    std::thread reader;
};

// An interactive bash whose controlling terminal is the pseudo-terminal,
// leading its session as a terminal window starts it, in folder cwd without
// start-up files, its prompt PROMPT. Commands are typed into the terminal;
// what it shows is read back into the run's console.
struct BashSession {
    BashSession(const PseudoTerminal& terminal, const std::string& cwd)
        : pty(terminal),
          shell(terminal,
                Program{"/bin/bash",
                        {"--norc", "--noprofile", "-i"},
                        {"PS1=<ready>", "TERM=dumb", "PATH=/usr/bin:/bin", "HOME=" + cwd}},
                cwd, Place::own_session),
          pid(shell.pid),
          console(shell.console) {}
    ~BashSession() {
        // The jobs first (a stopped one would outlive the shell); the run
        // then kills the shell as it goes.
        if (job > 0) {
            kill(-job, SIGKILL);
        }
    }
    BashSession(const BashSession&) = delete;
    BashSession& operator=(const BashSession&) = delete;

    // Reads the terminal until text has shown count times in all; false
    // after TIMEOUT.
    bool wait_for(const std::string& text, std::size_t count = 1) {
        return shell.wait_for_console(text, count);
    }

    // The process group in the terminal's foreground now; the shell's own
    // while it reads a command.
    pid_t foreground() const { return tcgetpgrp(pty.master); }

    // Notes the job in the foreground (bandix, started as a job of its own,
    // leads its group), to be killed with the shell.
    pid_t note_job() {
        job = foreground();
        return job;
    }

    // Waits until the noted job is in the foreground and running; false
    // after TIMEOUT.
    bool wait_until_job_runs() const {
        auto deadline = Clock::now() + TIMEOUT;
        while (foreground() != job || is_stopped(job)) {
            if (Clock::now() > deadline) {
                return false;
            }
            usleep(1000);
        }
        return true;
    }

    const PseudoTerminal& pty;
    TerminalRun shell;
    pid_t pid = -1;
    pid_t job = -1;
    const std::string& console;
};

// ---------------------------------------------------------------------------
// A shell loop over three files: an interrupt, from the terminal's Ctrl-C or
// sent by kill, stops the loop as well as the run (bandix ends by SIGINT,
// which bash reports as status 130); ESC, and Ctrl-C read as a key, stop the
// one run only, and the loop goes on.

enum class Stop { ctrl_c, sigint, esc, sigint_then_esc };

struct LoopCase {
    const char* name;
    const char* before_loop;  // typed ahead of the loop on its command line
    Stop stop;                // done to each run
    std::size_t runs;         // that start before the loop ends
    int status;               // $? after the loop
};

class ShellLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(ShellLoop, InterruptStopsTheLoopAndKeysStopOneRun) {
    const LoopCase& c = GetParam();
    TempDir dir;
    write_file(dir.path("in.txt"), long_input());
    PacedReader output(dir.path("out.fifo"));
    PseudoTerminal pty;
    BashSession shell(pty, dir.root);
    ASSERT_TRUE(shell.wait_for(PROMPT)) << shell.console;
    pty.type(std::string(c.before_loop) + "for f in 1 2 3; do " + BANDIX_PATH +
             " /F out.fifo in.txt; done\n");
    for (std::size_t run = 1; run <= c.runs; ++run) {
        ASSERT_TRUE(shell.wait_for(PRINTING, run)) << shell.console;
        switch (c.stop) {
            case Stop::ctrl_c:
                pty.type("\x03");
                break;
            case Stop::sigint:
                kill(shell.note_job(), SIGINT);
                break;
            case Stop::esc:
                pty.type("\x1b");
                break;
            case Stop::sigint_then_esc:
                // The interrupt is pending as kill returns: were it not
                // ignored, it would be seen before the key ends the run.
                kill(shell.note_job(), SIGINT);
                pty.type("\x1b");
                break;
        }
    }
    ASSERT_TRUE(shell.wait_for(PROMPT, 2)) << shell.console;
    EXPECT_EQ(occurrences(shell.console, PRINTING), c.runs) << shell.console;
    EXPECT_EQ(occurrences(shell.console, "terminated."), c.runs) << shell.console;
    pty.type("echo \"st=$?\"\n");
    EXPECT_TRUE(shell.wait_for("st=" + std::to_string(c.status) + "\r\n")) << shell.console;
}

INSTANTIATE_TEST_SUITE_P(Stops, ShellLoop,
                         testing::Values(LoopCase{"CtrlCStopsTheLoop", "", Stop::ctrl_c, 1, 130},
                                         LoopCase{"SigintStopsTheLoop", "", Stop::sigint, 1, 130},
                                         LoopCase{"EscStopsEachRun", "", Stop::esc, 3, 0},
                                         LoopCase{"CtrlCReadAsAKeyStopsEachRun", "stty -isig; ",
                                                  Stop::ctrl_c, 3, 0},
                                         // An interrupt the caller ignores stays ignored.
                                         LoopCase{"IgnoredSigintStaysIgnored", "trap '' INT; ",
                                                  Stop::sigint_then_esc, 3, 0}),
                         case_name<LoopCase>);

// ---------------------------------------------------------------------------
// Job control: after a stop and fg, with or without bg between, the keys are
// bandix's again, and ESC stops the run within 2 s.

enum class Suspend { ctrl_z, sigstop, ctrl_z_then_bg };

struct JobCase {
    const char* name;
    Suspend suspend;
};

class JobControl : public testing::TestWithParam<JobCase> {};

TEST_P(JobControl, EscStopsTheRunAfterFg) {
    const JobCase& c = GetParam();
    TempDir dir;
    write_file(dir.path("in.txt"), long_input());
    PacedReader output(dir.path("out.fifo"));
    PseudoTerminal pty;
    BashSession shell(pty, dir.root);
    ASSERT_TRUE(shell.wait_for(PROMPT)) << shell.console;
    pty.type(std::string(BANDIX_PATH) + " /F out.fifo in.txt\n");
    ASSERT_TRUE(shell.wait_for(PRINTING)) << shell.console;
    pid_t job = shell.note_job();
    ASSERT_NE(job, shell.pid);
    if (c.suspend == Suspend::sigstop) {
        kill(job, SIGSTOP);
    } else {
        pty.type("\x1a");
    }
    std::size_t prompts = 2;
    ASSERT_TRUE(shell.wait_for(PROMPT, prompts)) << shell.console;
    if (c.suspend == Suspend::ctrl_z_then_bg) {
        pty.type("bg\n");
        ASSERT_TRUE(shell.wait_for(PROMPT, ++prompts)) << shell.console;
        ASSERT_TRUE(output.wait_for_more(8192)) << "the run in the background printed nothing";
    }
    pty.type("fg\n");
    ASSERT_TRUE(shell.wait_until_job_runs()) << shell.console;
    auto key_time = Clock::now();
    pty.type("\x1b");
    EXPECT_TRUE(shell.wait_for("terminated.")) << shell.console;
    EXPECT_LT(seconds_since(key_time), 2.0) << shell.console;
    EXPECT_TRUE(shell.wait_for(PROMPT, prompts + 1)) << shell.console;
}

INSTANTIATE_TEST_SUITE_P(Stops, JobControl,
                         testing::Values(JobCase{"CtrlZThenFg", Suspend::ctrl_z},
                                         JobCase{"SigstopThenFg", Suspend::sigstop},
                                         JobCase{"CtrlZThenBgThenFg", Suspend::ctrl_z_then_bg}),
                         case_name<JobCase>);

// Started straight on a terminal (as from a terminal window, tmux or
// ssh -t) bandix leads its session, and nobody could continue it: the system
// discards the stop that Ctrl-Z asks for. The run goes on with the keys its
// own.
TEST(NoShell, CtrlZIsDiscardedAndEscStillStops) {
    TempDir dir;
    write_file(dir.path("in.txt"), long_input());
    PacedReader output(dir.path("out.fifo"));
    PseudoTerminal pty;
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root, Place::own_session);
    EXPECT_TRUE(run.wait_for_console(PRINTING)) << run.console;
    pty.type("\x1a");
    // Long after the stop was asked for, the run still prints.
    EXPECT_TRUE(output.wait_for_more(128 * 1024)) << "the run stopped printing";
    EXPECT_FALSE(is_stopped(run.pid));
    auto key_time = Clock::now();
    pty.type("\x1b");
    EXPECT_TRUE(run.wait_for_console("terminated.")) << run.console;
    EXPECT_LT(seconds_since(key_time), 2.0);
    EXPECT_EQ(run.exit_status(), 0) << run.console;
}

// ---------------------------------------------------------------------------
// A pipeline with a pager after bandix: the pager takes the terminal 200 ms
// after it starts, while bandix still prints, and puts back the mode it
// found when it quits. bandix leaves the terminal alone, so the mode after
// is the shell's.

struct PipelineCase {
    const char* name;
    const char* bandix_args;
};

class Pipeline : public testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, PagerAfterBandixLeavesTheTerminalSane) {
    const PipelineCase& c = GetParam();
    TempDir dir;
    write_file(dir.path("in.txt"), numbered_lines(200000));
    int fifo = open_new_fifo(dir.path("out.fifo"));
    ASSERT_GE(fifo, 0);
    write_file(dir.path("pager"),
               "#!/bin/sh\n"
               "sleep 0.2\n"
               "saved=$(stty -g </dev/tty)\n"
               "stty -icanon -echo </dev/tty\n"
               ": >taken\n"
               "cat >paged\n"
               "stty \"$saved\" </dev/tty\n");
    chmod(dir.path("pager").c_str(), 0755);
    PseudoTerminal pty;
    BashSession shell(pty, dir.root);
    ASSERT_TRUE(shell.wait_for(PROMPT)) << shell.console;
    pty.type("echo \"before=$(stty -g)\"\n");
    ASSERT_TRUE(shell.wait_for(PROMPT, 2)) << shell.console;
    pty.type(std::string(BANDIX_PATH) + " " + c.bandix_args + " | ./pager\n");
    // The run waits on its output until the pager has taken the terminal.
    auto deadline = Clock::now() + TIMEOUT;
    while (!file_exists(dir.path("taken")) && Clock::now() < deadline) {
        usleep(1000);
    }
    ASSERT_TRUE(file_exists(dir.path("taken"))) << shell.console;
    std::string out = read_to_end(fifo);
    close(fifo);
    ASSERT_TRUE(shell.wait_for(PROMPT, 3)) << shell.console;
    pty.type("echo \"after=$(stty -g)\"\n");
    ASSERT_TRUE(shell.wait_for(PROMPT, 4)) << shell.console;
    std::string before = shown_mode(shell.console, "before=");
    std::string after = shown_mode(shell.console, "after=");
    ASSERT_FALSE(before.empty()) << shell.console;
    EXPECT_EQ(after, before);
    // The console ends the run's whole, in the pipe or on standard error.
    std::string console = out + read_file(dir.path("paged"));
    EXPECT_NE(console.find(PRINTING + "finished."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pipes, Pipeline,
                         testing::Values(PipelineCase{"ConsoleIntoThePipe", "/F out.fifo in.txt"},
                                         PipelineCase{"StripsIntoThePipe",
                                                      "/F /dev/stdout in.txt 2>out.fifo"}),
                         case_name<PipelineCase>);

}  // namespace
