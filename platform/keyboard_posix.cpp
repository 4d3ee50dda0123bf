#include "platform/keyboard.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The terminal is opened on its own (not through standard input) and set to
// send SIGIO when input arrives, so that while nobody types, looking for a key
// costs one load of a flag and no system call. A terminal that cannot be set
// so is looked at after every row instead. Only ICANON and ECHO are
// changed: the terminal's own Ctrl-C (SIGINT), Ctrl-\ and Ctrl-Z keep working,
// and output processing stays as it was.

namespace {

// Set by the handlers when input may have arrived; the terminal is looked at
// only while it is set.
volatile sig_atomic_t look_at_terminal = 0;
// The terminal could not be set to send SIGIO: it is looked at after every row.
bool look_after_every_row = false;
// SIGINT arrived; it is the next key.
volatile sig_atomic_t interrupt_pending = 0;
// The terminal is in reading_mode (or was, until a stop): its previous mode
// must be put back on every ending.
volatile sig_atomic_t watching = 0;

int terminal_fd = -1;
termios previous_mode;
termios reading_mode;

// Signals whose default action ends the program; their handler puts the
// terminal's mode back and then lets the default action happen. SIGPIPE is
// not among them: the program ignores it from the start.
const int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

bool in_foreground() {
    return tcgetpgrp(terminal_fd) == getpgrp();
}

// Sets the terminal's mode, unless another process group has the terminal
// now: its mode then belongs to that group. SIGTTOU is blocked so that the
// call never stops the program.
void set_mode(const termios* mode) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    if (in_foreground()) {
        while (tcsetattr(terminal_fd, TCSANOW, mode) != 0 && errno == EINTR) {
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void on_input(int /*signal_number*/) {
    look_at_terminal = 1;
}

void on_interrupt(int /*signal_number*/) {
    interrupt_pending = 1;
    look_at_terminal = 1;
}

// Back in the foreground after a stop: keys are read singly again.
void on_continue(int /*signal_number*/) {
    int saved_errno = errno;
    if (watching != 0) {
        set_mode(&reading_mode);
        look_at_terminal = 1;
    }
    errno = saved_errno;
}

// Ctrl-Z: the previous mode is put back for the shell, then the program stops
// as it would have without this handler. It carries on here when continued.
void on_stop(int signal_number) {
    int saved_errno = errno;
    if (watching != 0) {
        set_mode(&previous_mode);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction own_action {};
    sigaction(signal_number, &default_action, &own_action);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
    raise(signal_number);  // returns once the program is continued
    // cppcheck-suppress unreachableCode
    sigaction(signal_number, &own_action, nullptr);
    errno = saved_errno;
}

// The handler is installed with SA_RESETHAND, so the raised signal, delivered
// once this handler returns, takes its default action.
void on_ending(int signal_number) {
    if (watching != 0) {
        set_mode(&previous_mode);
    }
    raise(signal_number);
}

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | flags;
    sigaction(signal_number, &action, nullptr);
}

// Installs handler unless the signal is ignored (as nohup and shells without
// job control arrange): an ignored signal stays ignored.
void install_unless_ignored(int signal_number, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    install(signal_number, handler, flags);
}

// The signals whose handlers look at watching or set the terminal's mode.
void block_mode_signals(sigset_t* previous) {
    sigset_t mode_signals;
    sigemptyset(&mode_signals);
    for (int signal_number : ENDING_SIGNALS) {
        sigaddset(&mode_signals, signal_number);
    }
    sigaddset(&mode_signals, SIGTSTP);
    sigaddset(&mode_signals, SIGCONT);
    sigprocmask(SIG_BLOCK, &mode_signals, previous);
}

}  // namespace

void start_keyboard() {
    // An interrupt ends the run cleanly even without a terminal.
    install_unless_ignored(SIGINT, on_interrupt, 0);
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;  // no controlling terminal: no keys
    }
    terminal_fd = fd;
    if (!in_foreground() || tcgetattr(fd, &previous_mode) != 0) {
        // In the background the keys belong to the foreground, and setting
        // the mode would stop the program.
        close(fd);
        terminal_fd = -1;
        return;
    }
    reading_mode = previous_mode;
    reading_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    reading_mode.c_cc[VMIN] = 1;
    reading_mode.c_cc[VTIME] = 0;

    install(SIGIO, on_input, 0);
    install(SIGCONT, on_continue, 0);
    install_unless_ignored(SIGTSTP, on_stop, 0);
    for (int signal_number : ENDING_SIGNALS) {
        install_unless_ignored(signal_number, on_ending, SA_RESETHAND);
    }
    sigset_t previous;
    block_mode_signals(&previous);
    watching = 1;
    set_mode(&reading_mode);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int flags = fcntl(fd, F_GETFL);
    look_after_every_row =
        fcntl(fd, F_SETOWN, getpid()) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0;
    // Keys typed before now raised no signal: look once after the first row.
    look_at_terminal = 1;
}

void stop_keyboard() {
    if (terminal_fd < 0) {
        return;
    }
    sigset_t previous;
    block_mode_signals(&previous);
    if (watching != 0) {
        watching = 0;
        set_mode(&previous_mode);
    }
    close(terminal_fd);
    terminal_fd = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool key_waiting() {
    if (look_at_terminal == 0 && !look_after_every_row) {
        return false;
    }
    // Cleared before looking, so input that arrives meanwhile sets it again.
    look_at_terminal = 0;
    if (interrupt_pending != 0) {
        look_at_terminal = 1;
        return true;
    }
    if (terminal_fd < 0 || !in_foreground()) {
        return false;  // keys typed for the foreground are not ours
    }
    int count = 0;
    if (ioctl(terminal_fd, FIONREAD, &count) != 0 || count <= 0) {
        return false;
    }
    // The key stays waiting; after it is read, the next look finds out
    // whether more keys wait.
    look_at_terminal = 1;
    return true;
}

int read_key() {
    if (interrupt_pending != 0) {
        interrupt_pending = 0;
        return CTRL_C_KEY;
    }
    if (terminal_fd < 0) {
        return -1;
    }
    unsigned char key = 0;
    ssize_t got = 0;
    do {
        got = read(terminal_fd, &key, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? key : -1;
}
