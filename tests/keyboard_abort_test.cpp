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

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto TIMEOUT = std::chrono::seconds(30);

constexpr int STATUS_STOPPED = 200;  // the background run was stopped

// A pseudo-terminal pair; the slave side is kept open here too, so its mode
// and input queue can be looked at, and the master never reads as hung up.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_path = ptsname(master);
        slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            throw std::runtime_error("cannot open " + slave_path);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        close(slave);
        close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    termios mode() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    void set_mode(const std::function<void(termios*)>& change) const {
        termios t = mode();
        change(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    void type(const std::string& keys) const {
        if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("typing failed");
        }
    }
    // Keys still waiting to be read on the slave side. Looked at in
    // non-canonical mode, where every waiting byte counts.
    int keys_waiting() const {
        set_mode([](termios* t) { t->c_lflag &= ~static_cast<tcflag_t>(ICANON); });
        int count = -1;
        ioctl(slave, FIONREAD, &count);
        return count;
    }
    // Appends whatever the master side has to give to sink.
    void drain(std::string* sink) const {
        char buffer[4096];
        for (;;) {
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            sink->append(buffer, static_cast<size_t>(got));
        }
    }

    int master = -1;
    int slave = -1;
    std::string slave_path;
};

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

enum class Place { foreground, background };

// bandix running on a pseudo-terminal as its controlling terminal, started
// the way a shell starts a job: a session leader holds the terminal and runs
// bandix in a process group of its own, which it makes the terminal's
// foreground group unless the run is to be in the background. The leader
// ends with bandix's exit status, with 100 + the signal that ended it, or
// with STATUS_STOPPED when a background run was stopped.
struct TerminalRun {
    TerminalRun(const Pty& pty, const std::vector<std::string>& args, const std::string& cwd,
                Place place = Place::foreground)
        : pty_(pty) {
        std::vector<std::string> copies{BANDIX_PATH};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        leader_ = fork();
        if (leader_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (leader_ == 0) {
            close(report[0]);
            lead_session(pty.slave_path, cwd, place, argv.data(), report[1]);
        }
        close(report[1]);
        if (read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
            pid = -1;
        }
        close(report[0]);
    }
    ~TerminalRun() {
        if (!done_) {
            if (pid > 0) {
                kill(pid, SIGKILL);
            }
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    [[noreturn]] static void lead_session(const std::string& tty_path, const std::string& cwd,
                                          Place place, char** argv, int report) {
        setsid();
        rlimit no_core{0, 0};  // SIGQUIT would leave a core file
        setrlimit(RLIMIT_CORE, &no_core);
        int tty = open(tty_path.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) {
            _exit(126);
        }
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            if (place == Place::foreground) {
                signal(SIGTTOU, SIG_IGN);  // a background group may then take the terminal
                tcsetpgrp(tty, getpgrp());
                signal(SIGTTOU, SIG_DFL);
            }
            // Standard input elsewhere: the keys must come from the terminal.
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
            dup2(tty, STDOUT_FILENO);
            dup2(tty, STDERR_FILENO);
            if (chdir(cwd.c_str()) != 0) {
                _exit(127);
            }
            execv(argv[0], argv);
            _exit(127);
        }
        setpgid(child, child);
        if (write(report, &child, sizeof child) != static_cast<ssize_t>(sizeof child)) {
            _exit(126);
        }
        for (;;) {
            int status = 0;
            if (waitpid(child, &status, WUNTRACED) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                _exit(126);
            }
            if (WIFSTOPPED(status)) {
                if (place == Place::background) {
                    kill(child, SIGKILL);
                    _exit(STATUS_STOPPED);
                }
                continue;  // the test itself continues a stopped foreground run
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
        }
    }

    // Reads the console until it holds text; false on timeout or exit.
    bool wait_for_console(const std::string& text) {
        auto deadline = Clock::now() + TIMEOUT;
        while (console.find(text) == std::string::npos) {
            if (Clock::now() > deadline || finished()) {
                pty_.drain(&console);
                return console.find(text) != std::string::npos;
            }
            pollfd fd{pty_.master, POLLIN, 0};
            poll(&fd, 1, 50);
            pty_.drain(&console);
        }
        return true;
    }

    // Waits for the end of the run and returns the leader's exit status.
    int wait() {
        auto deadline = Clock::now() + TIMEOUT;
        while (!finished()) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "bandix did not end in time";
                kill(pid, SIGKILL);
                waitpid(leader_, &wait_status_, 0);
                done_ = true;
                break;
            }
            pollfd fd{pty_.master, POLLIN, 0};
            poll(&fd, 1, 20);
            pty_.drain(&console);
        }
        pty_.drain(&console);
        return WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
    }

    // bandix's exit status, or -1 when it did not exit.
    int exit_status() {
        int status = wait();
        return status >= 0 && status < 100 ? status : -1;
    }

    // The signal that ended bandix, or 0.
    int ending_signal() {
        int status = wait();
        return status > 100 && status < STATUS_STOPPED ? status - 100 : 0;
    }

    // True once bandix has exited, without reaping it.
    bool finished() {
        if (!done_ && waitpid(leader_, &wait_status_, WNOHANG) == leader_) {
            done_ = true;
        }
        return done_;
    }

    pid_t pid = -1;  // bandix itself
    std::string console;

private:
    const Pty& pty_;
    pid_t leader_ = -1;
    bool done_ = false;
    int wait_status_ = 0;
};

bool is_stopped(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] == 'T';
}

// Reads a FIFO whose writer keeps it open, from the moment of the call until
// the writer closes it.
std::string read_fifo_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    auto deadline = Clock::now() + TIMEOUT;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ADD_FAILURE() << "the FIFO was not closed in time";
    return bytes;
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
    Pty pty;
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
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0600), 0);
    int fifo = open(dir.path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    Pty pty;
    pty.set_mode(c.user_mode);
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    if (c.keys.empty()) {
        kill(run.pid, SIGINT);
    } else {
        pty.type(c.keys);
    }
    std::string out = read_fifo_to_end(fifo);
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

struct StandInPrinter {
    StandInPrinter() {
        pty.set_mode([](termios* t) { cfmakeraw(t); });
        unlink(BANDIX_TEST_PRINTER);
        if (symlink(pty.slave_path.c_str(), BANDIX_TEST_PRINTER) != 0) {
            throw std::runtime_error("cannot link the stand-in printer");
        }
    }
    ~StandInPrinter() { unlink(BANDIX_TEST_PRINTER); }
    StandInPrinter(const StandInPrinter&) = delete;
    StandInPrinter& operator=(const StandInPrinter&) = delete;

    std::string received() {
        pty.drain(&bytes);
        return bytes;
    }

    Pty pty;
    std::string bytes;
};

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
    StandInPrinter printer;
    Pty pty;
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

TEST(AbortOnPrinter, ResetThatCannotReachThePrinterIsReported) {
    TempDir dir;
    std::string text = numbered_lines(100000);
    write_file(dir.path("in.txt"), text);
    StandInPrinter printer;
    Pty pty;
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
        pollfd p{printer.pty.master, POLLIN, 0};
        poll(&p, 1, 20);
        printer.pty.drain(&received);
    }
    EXPECT_EQ(run.exit_status(), 0);
    printer.pty.drain(&received);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.\r\nPrinter not ready.\r\n");
    std::string full = crlf(text) + "\f";
    ASSERT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), full.size());
    EXPECT_TRUE(received == full.substr(0, received.size()));
    EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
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
    Pty pty;  // the terminal's usual mode: canonical, with echo and signals
    termios before = pty.mode();
    pty.type(c.keys);
    int fifo = -1;
    std::vector<std::string> args = c.args;
    if (c.signal != 0) {
        ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0600), 0);
        fifo = open(dir.path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0600), 0);
    int fifo = open(dir.path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Pty pty;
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
    read_fifo_to_end(fifo);
    close(fifo);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_NE(run.console.find("Printing. . . terminated."), std::string::npos) << run.console;
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

// ---------------------------------------------------------------------------
// A run outside the terminal's foreground leaves the terminal and its keys
// alone, and is never stopped for touching them.

TEST(Background, RunFinishesWithoutStoppingOrTakingKeys) {
    TempDir dir;
    std::string text = numbered_lines(200000);
    write_file(dir.path("in.txt"), text);
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0600), 0);
    int fifo = open(dir.path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Pty pty;
    termios before = pty.mode();
    pty.type("\x1b\n");  // whole lines, so they could be read at once
    TerminalRun run(pty, {"/F", "out.fifo", "in.txt"}, dir.root, Place::background);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    EXPECT_TRUE(same_mode(pty.mode(), before)) << "the mode was changed while printing";
    pty.type("\x1b\n");
    std::string out = read_fifo_to_end(fifo);
    close(fifo);
    int status = run.exit_status();
    EXPECT_NE(status, STATUS_STOPPED) << "the background run was stopped";
    EXPECT_EQ(status, 1);
    // The keys typed meanwhile are echoed between the two messages.
    EXPECT_NE(run.console.find("finished."), std::string::npos) << run.console;
    EXPECT_TRUE(out == crlf(text) + "\f");
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.keys_waiting(), 4);
}

}  // namespace
