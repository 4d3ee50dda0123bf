// bandix, or a shell, run on a pseudo-terminal as its controlling terminal,
// the way a shell runs a job or a terminal window starts a program, with
// keys typed into the master side and the console read back from it.
#ifndef BANDIX_TESTS_TERMINAL_RUN_H
#define BANDIX_TESTS_TERMINAL_RUN_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "pseudo_terminal.h"

constexpr int STATUS_STOPPED = 200;  // the background run was stopped

enum class Place {
    foreground,
    background,
    // Leading a session of its own, with no shell around it, as a terminal
    // window, tmux or ssh -t starts a program: nobody could continue a stop.
    own_session,
};

// A program to run on the terminal in place of bandix, as a terminal window
// starts a shell: with the terminal as its standard input too.
struct Program {
    // All three given, so that no list of bandix's arguments reads as one.
    Program(std::string program_path, std::vector<std::string> program_args,
            std::vector<std::string> program_environment)
        : path(std::move(program_path)),
          args(std::move(program_args)),
          environment(std::move(program_environment)) {}

    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> environment;  // NAME=value, its whole environment
};

// Polls the terminal's mode until it reads single keys (no canonical input,
// no echo); false after TIMEOUT.
bool wait_for_single_keys(int tty);

struct RunStart;  // how a TerminalRun starts its runs (terminal_run.cpp)

// bandix running on a pseudo-terminal as its controlling terminal, started
// the way a shell starts a job: a session leader holds the terminal and runs
// bandix in a process group of its own, which it makes the terminal's
// foreground group unless the run is to be in the background. The leader
// ends with bandix's exit status, with 100 + the signal that ended it, or
// with STATUS_STOPPED when a background run was stopped. In its own session
// bandix takes the terminal itself, and ends with the same statuses. Its
// standard input is /dev/null. The console is the terminal, or console_file when that
// is given. prepare, when set, runs in bandix's process just before the
// program starts.
//
// Given several argument lists, the leader runs them all in the one process
// group, as xargs -P does, each one after the terminal has been set to read
// single keys (by the first); it then ends with 1 << i for each run i that
// exited with status 1, or with 126 when a run ended otherwise.
//
// Runs still going when the object goes are killed, and so are the leader
// and its runs when the test program itself is killed.
struct TerminalRun {
    TerminalRun(const PseudoTerminal& pty, const std::vector<std::string>& args,
                const std::string& cwd, Place place = Place::foreground, int console_file = -1,
                const std::function<void()>& prepare = {});
    TerminalRun(const PseudoTerminal& pty, const std::vector<std::vector<std::string>>& runs,
                const std::string& cwd, Place place = Place::foreground, int console_file = -1,
                const std::function<void()>& prepare = {});
    // Another program, in place of bandix, with the terminal as all three of
    // its standard streams.
    TerminalRun(const PseudoTerminal& pty, const Program& program, const std::string& cwd,
                Place place = Place::foreground);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Takes the terminal's foreground from bandix in the middle of the run;
    // from then on a stop ends the run with STATUS_STOPPED. Not for a run in
    // its own session.
    void move_to_background();

    // Reads the console until text has shown count times in all; false after
    // TIMEOUT or once the run has ended without it.
    bool wait_for_console(const std::string& text, std::size_t count = 1);

    // Waits for the end of the run and returns the leader's exit status. Runs
    // still going after TIMEOUT are killed by their pids, and the test fails
    // saying so; the status is then -1.
    int wait();

    // bandix's exit status, or -1 when it did not exit.
    int exit_status();

    // The signal that ended bandix, or 0.
    int ending_signal();

    // True once bandix has exited, without reaping it.
    bool finished();

    pid_t pid = -1;           // the run itself; the first one's when there are several
    std::vector<pid_t> pids;  // every run's
    std::string console;

private:
    void start(const RunStart& how);

    // Reads size bytes of the leader's reports; false when the leader ended,
    // or sent nothing within TIMEOUT.
    bool read_report(void* bytes, std::size_t size) const;

    const PseudoTerminal& pty_;
    pid_t leader_ = -1;  // the session's leader: the run itself in its own session
    bool own_session_ = false;
    int report_ = -1;  // the leader's reports: the runs' pids, then each move to the background
    bool done_ = false;
    int wait_status_ = 0;
};

#endif
