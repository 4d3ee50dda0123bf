#include "terminal_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "test_support.h"

// How a TerminalRun starts its runs, as its constructors were given it.
struct RunStart {
    std::string tty_path;
    std::string cwd;
    std::vector<std::vector<std::string>> argvs;  // each run's, its path first
    std::vector<std::string> environment;         // NAME=value; empty: the tests' own
    bool input_from_terminal = false;             // else /dev/null
    Place place = Place::foreground;
    int console_file = -1;
    std::function<void()> prepare;
};

namespace {

// Set in the session leader when the test asks it to take the terminal's
// foreground from bandix.
volatile sig_atomic_t background_wanted = 0;

void want_background(int /*signal_number*/) {
    background_wanted = 1;
}

// In the leader: waits for every run and returns 1 << i for each run i
// that exited with status 1, or 126 when one ended otherwise.
int wait_for_all(const std::vector<pid_t>& children) {
    int all = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        pid_t changed = -1;
        do {
            changed = waitpid(children[i], &status, 0);
        } while (changed < 0 && errno == EINTR);
        if (changed < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            return 126;
        }
        all |= WEXITSTATUS(status) << i;
    }
    return all;
}

// In a run's own process, forked: its standard streams on the terminal tty,
// its folder, then the program, with the environment envp, or with the
// process's own (as prepare may have changed it) when envp is null.
[[noreturn]] void exec_run(int tty, const RunStart& how, char** argv, char** envp) {
    // Unless the run is a shell, standard input is elsewhere: the keys must
    // come from the terminal.
    int input = how.input_from_terminal ? tty : open("/dev/null", O_RDONLY);
    if (input < 0 || chdir(how.cwd.c_str()) != 0) {
        _exit(127);
    }
    dup2(input, STDIN_FILENO);
    dup2(how.console_file >= 0 ? how.console_file : tty, STDOUT_FILENO);
    dup2(tty, STDERR_FILENO);
    if (how.prepare) {
        how.prepare();
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(argv[0], argv, envp != nullptr ? envp : environ);
    _exit(127);
}

// Makes the terminal at tty_path the controlling terminal of a new session
// that the calling process leads; its descriptor, or -1.
int lead_new_session(const std::string& tty_path) {
    setsid();
    int tty = open(tty_path.c_str(), O_RDWR);
    return tty >= 0 && ioctl(tty, TIOCSCTTY, 0) == 0 ? tty : -1;
}

// The session leader's part: takes the terminal, starts the runs, reports
// their pids on report, and ends as the header describes.
[[noreturn]] void lead_session(const RunStart& how, const std::vector<char**>& runs, char** envp,
                               int report) {
    struct sigaction on_request {};
    on_request.sa_handler = want_background;
    sigemptyset(&on_request.sa_mask);
    sigaction(SIGUSR1, &on_request, nullptr);
    Place place = how.place;
    int tty = lead_new_session(how.tty_path);
    // A test program that is itself killed (by CTest's limit) takes the
    // leader with it, and the leader its runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit no_core{0, 0};  // SIGQUIT would leave a core file
    setrlimit(RLIMIT_CORE, &no_core);
    if (tty < 0) {
        _exit(126);
    }
    std::vector<pid_t> children;
    for (char** argv : runs) {
        pid_t group = children.empty() ? 0 : children.front();
        if (group != 0 && !wait_for_single_keys(tty)) {
            _exit(126);
        }
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, group);
            if (group == 0 && place == Place::foreground) {
                signal(SIGTTOU, SIG_IGN);  // a background group may then take the terminal
                tcsetpgrp(tty, getpgrp());
                signal(SIGTTOU, SIG_DFL);
            }
            exec_run(tty, how, argv, envp);
        }
        setpgid(child, group == 0 ? child : group);
        children.push_back(child);
        if (write(report, &child, sizeof child) != static_cast<ssize_t>(sizeof child)) {
            _exit(126);
        }
    }
    if (children.size() > 1) {
        _exit(wait_for_all(children));
    }
    pid_t child = children.front();
    for (;;) {
        if (background_wanted != 0 && place == Place::foreground) {
            // As a shell's job control does: the leader's group takes the
            // foreground, and bandix goes on in the background.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(tty, getpgrp());
            place = Place::background;
            if (write(report, "b", 1) != 1) {
                _exit(126);
            }
        }
        int status = 0;
        pid_t changed = waitpid(child, &status, WUNTRACED | WNOHANG);
        if (changed == 0 || (changed < 0 && errno == EINTR)) {
            usleep(1000);
            continue;
        }
        if (changed < 0) {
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

}  // namespace

bool wait_for_single_keys(int tty) {
    auto deadline = Clock::now() + TIMEOUT;
    termios mode{};
    while (tcgetattr(tty, &mode) == 0 && !reads_single_keys(mode)) {
        if (Clock::now() > deadline) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

namespace {

// Each run's argument vector: bandix's path, then its arguments.
std::vector<std::vector<std::string>> bandix_runs(
    const std::vector<std::vector<std::string>>& arg_lists) {
    std::vector<std::vector<std::string>> argvs;
    for (const std::vector<std::string>& args : arg_lists) {
        argvs.push_back({BANDIX_PATH});
        argvs.back().insert(argvs.back().end(), args.begin(), args.end());
    }
    return argvs;
}

// Pointers to the strings' bytes, null-ended, as execve takes them.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

TerminalRun::TerminalRun(const PseudoTerminal& pty, const std::vector<std::string>& args,
                         const std::string& cwd, Place place, int console_file,
                         const std::function<void()>& prepare)
    : TerminalRun(pty, std::vector<std::vector<std::string>>{args}, cwd, place, console_file,
                  prepare) {}

TerminalRun::TerminalRun(const PseudoTerminal& pty,
                         const std::vector<std::vector<std::string>>& runs, const std::string& cwd,
                         Place place, int console_file, const std::function<void()>& prepare)
    : pty_(pty) {
    start({pty.slave_path, cwd, bandix_runs(runs), {}, false, place, console_file, prepare});
}

TerminalRun::TerminalRun(const PseudoTerminal& pty, const Program& program, const std::string& cwd,
                         Place place)
    : pty_(pty) {
    std::vector<std::string> argv{program.path};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    start({pty.slave_path, cwd, {argv}, program.environment, true, place, -1, {}});
}

void TerminalRun::start(const RunStart& how) {
    std::vector<std::vector<std::string>> copies = how.argvs;
    std::vector<std::vector<char*>> argvs;
    std::vector<char**> starts;
    argvs.reserve(copies.size());
    for (std::vector<std::string>& copy : copies) {
        argvs.push_back(pointers_to(copy));
        starts.push_back(argvs.back().data());
    }
    std::vector<std::string> environment = how.environment;
    std::vector<char*> envp = pointers_to(environment);
    char** run_environment = how.environment.empty() ? nullptr : envp.data();
    own_session_ = how.place == Place::own_session;
    if (own_session_) {
        if (starts.size() != 1) {
            throw std::runtime_error("one run at a time leads its own session");
        }
        leader_ = fork();
        if (leader_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (leader_ == 0) {
            int tty = lead_new_session(how.tty_path);
            if (tty < 0) {
                _exit(126);
            }
            exec_run(tty, how, starts.front(), run_environment);
        }
        pid = leader_;
        pids = {pid};
        return;
    }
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
        lead_session(how, starts, run_environment, report[1]);
    }
    close(report[1]);
    report_ = report[0];
    for (std::size_t i = 0; i < starts.size(); ++i) {
        pid_t started = -1;
        if (!read_report(&started, sizeof started)) {
            break;
        }
        pids.push_back(started);
    }
    pid = pids.empty() ? -1 : pids.front();
}

TerminalRun::~TerminalRun() {
    if (!done_) {
        for (pid_t started : pids) {
            kill(started, SIGKILL);
        }
        kill(leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
    }
    if (report_ >= 0) {
        close(report_);
    }
}

bool TerminalRun::read_report(void* bytes, std::size_t size) const {
    pollfd report{report_, POLLIN, 0};
    int wait_ms = static_cast<int>(std::chrono::milliseconds(TIMEOUT).count());
    return poll(&report, 1, wait_ms) == 1 &&
           read(report_, bytes, size) == static_cast<ssize_t>(size);
}

void TerminalRun::move_to_background() {
    if (own_session_) {
        ADD_FAILURE() << "a run in its own session has no leader to move it";
        return;
    }
    kill(leader_, SIGUSR1);
    char done = 0;
    if (!read_report(&done, 1)) {
        ADD_FAILURE() << "the session leader did not move the run to the background";
    }
}

bool TerminalRun::wait_for_console(const std::string& text, std::size_t count) {
    auto deadline = Clock::now() + TIMEOUT;
    while (occurrences(console, text) < count) {
        if (Clock::now() > deadline || finished()) {
            console += pty_.read_master(0);
            return occurrences(console, text) >= count;
        }
        console += pty_.read_master(50);
    }
    return true;
}

int TerminalRun::wait() {
    auto deadline = Clock::now() + TIMEOUT;
    while (!finished()) {
        if (Clock::now() > deadline) {
            std::string killed;
            for (pid_t started : pids) {
                kill(started, SIGKILL);
                killed += " " + std::to_string(started);
            }
            ADD_FAILURE() << "bandix did not end within " << std::chrono::seconds(TIMEOUT).count()
                          << " s: killed it (pid" << killed << ")";
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
            wait_status_ = -1;
            done_ = true;
            break;
        }
        console += pty_.read_master(20);
    }
    console += pty_.read_master(0);
    if (wait_status_ == -1) {
        return -1;
    }
    if (WIFEXITED(wait_status_)) {
        return WEXITSTATUS(wait_status_);
    }
    // A leader only ends by a signal when it is killed; a run in its own
    // session may be ended by one, told as the leader tells it.
    return own_session_ && WIFSIGNALED(wait_status_) ? 100 + WTERMSIG(wait_status_) : -1;
}

int TerminalRun::exit_status() {
    int status = wait();
    return status >= 0 && status < 100 ? status : -1;
}

int TerminalRun::ending_signal() {
    int status = wait();
    return status > 100 && status < STATUS_STOPPED ? status - 100 : 0;
}

bool TerminalRun::finished() {
    if (!done_ && waitpid(leader_, &wait_status_, WNOHANG) == leader_) {
        done_ = true;
    }
    return done_;
}
