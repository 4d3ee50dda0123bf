#include "platform/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/keyboard_posix.h"
#include "platform/signals_posix.h"

// The terminal is opened on its own (not through standard input) and set to
// send SIGIO when input arrives, so that while nobody types, looking for a key
// costs one load of a flag and no system call. A terminal that cannot be set
// so is looked at after every row instead. Only ICANON and ECHO are
// changed: the terminal's own Ctrl-C (SIGINT), Ctrl-\ and Ctrl-Z keep working,
// and output processing stays as it was.
//
// The handlers of SIGIO and SIGINT only set flags. A write that waits for the
// output waits in ppoll on the terminal as well, with both signals let in
// (platform/write_posix.cpp).

namespace {

// The bytes of one key's escape sequence arrive this close together; an ESC
// with nothing after it for that long is the ESC key.
constexpr int SEQUENCE_WAIT_MS = 50;

// Set by the handlers when input may have arrived, and kept set while the
// terminal is to be looked at after every row or taken again; the keys are
// looked at only while it is set, so that a row costs one load of it.
volatile sig_atomic_t look_at_terminal = 0;
// The terminal could not be set to send SIGIO: it is looked at after every row.
bool look_after_every_row = false;
// SIGINT arrived; it is the next key.
volatile sig_atomic_t interrupt_pending = 0;
// SIGINT arrived at some time: the program ends by it (see end_by_interrupt).
volatile sig_atomic_t interrupt_received = 0;
// The terminal was taken: the handlers of the mode signals are in place.
volatile sig_atomic_t watching = 0;
// The terminal is in the mode set here, as far as is known: its keys are
// ours, and its previous mode must be put back on every ending.
volatile sig_atomic_t mode_is_ours = 0;
// The terminal was given back for a stop, or found in another group's
// foreground: it is taken again once the program is back in the foreground
// and the terminal in its line mode.
volatile sig_atomic_t retake_wanted = 0;
long long next_retake_ms = 0;

int terminal_fd = -1;
termios previous_mode;
termios reading_mode;  // as the terminal reports it once set
int pending_key = -1;  // the byte read after an ESC that began no sequence

bool in_foreground() {
    return tcgetpgrp(terminal_fd) == getpgrp();
}

bool same_mode(const termios* a, const termios* b) {
    if (a->c_iflag != b->c_iflag || a->c_oflag != b->c_oflag || a->c_cflag != b->c_cflag ||
        a->c_lflag != b->c_lflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a->c_cc[i] != b->c_cc[i]) {
            return false;
        }
    }
    return true;
}

// Blocks SIGTTOU, so that setting the mode never stops the program, and the
// mode signals, whose handlers also set it.
void block_for_mode(sigset_t* previous) {
    sigset_t blocked = mode_signals();
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, previous);
}

void set_mode(const termios* mode) {
    while (tcsetattr(terminal_fd, TCSANOW, mode) != 0 && errno == EINTR) {
    }
}

// Sets the terminal to hand over single keys, if it is ours to take: in the
// foreground (otherwise its keys and mode belong to the foreground) and in its
// usual line mode (otherwise another program is reading its keys singly).
// Called with the mode signals and SIGTTOU blocked, or from their handlers.
void take_terminal() {
    termios found{};
    if (!in_foreground() || tcgetattr(terminal_fd, &found) != 0 || (found.c_lflag & ICANON) == 0) {
        return;
    }
    previous_mode = found;
    termios single_keys = found;
    single_keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single_keys.c_cc[VMIN] = 1;
    single_keys.c_cc[VTIME] = 0;
    set_mode(&single_keys);
    // The mode as the terminal keeps it, which is what later looks compare with.
    if (tcgetattr(terminal_fd, &reading_mode) != 0 || (reading_mode.c_lflag & ICANON) != 0) {
        return;
    }
    mode_is_ours = 1;
    // Keys typed before now raised no signal: look once after the next row.
    look_at_terminal = 1;
}

// Puts the previous mode back while the terminal is still in the mode set
// here; a program that has changed it since is left to put back its own.
void give_terminal_back() {
    if (mode_is_ours == 0) {
        return;
    }
    mode_is_ours = 0;
    termios found{};
    if (in_foreground() && tcgetattr(terminal_fd, &found) == 0 &&
        same_mode(&found, &reading_mode)) {
        set_mode(&previous_mode);
    }
}

// Takes the terminal again, for the program back in the foreground after a
// stop or a spell in the background: when the terminal is in its line mode
// (the shell's, put back meanwhile), that is the mode to put back at the end;
// in the mode set here, it is still ours. Until the program is in the
// foreground again the wish stays; a terminal another program reads singly
// is left to it. Called with the mode signals and SIGTTOU blocked, or from
// their handlers.
void take_terminal_again() {
    if (watching == 0) {
        return;
    }
    termios found{};
    if (!in_foreground() || tcgetattr(terminal_fd, &found) != 0) {
        retake_wanted = 1;
        look_at_terminal = 1;
        return;
    }
    retake_wanted = 0;
    if (mode_is_ours != 0 && same_mode(&found, &reading_mode)) {
        return;
    }
    mode_is_ours = 0;
    take_terminal();
}

void on_input(int /*signal_number*/) {
    int saved_errno = errno;
    look_at_terminal = 1;
    errno = saved_errno;
}

void on_interrupt(int /*signal_number*/) {
    int saved_errno = errno;
    interrupt_pending = 1;
    interrupt_received = 1;
    look_at_terminal = 1;
    errno = saved_errno;
}

// Continued after a stop (Ctrl-Z, or SIGSTOP, after which the shell has put
// its own mode back): keys are read singly again, if the terminal is free for
// that, now or once the program is in the foreground again.
void on_continue(int /*signal_number*/) {
    int saved_errno = errno;
    sigset_t previous;
    block_for_mode(&previous);
    take_terminal_again();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
}

// Ctrl-Z: the previous mode is put back for the shell, then the program stops
// as it would have without this handler. It carries on here when continued,
// or at once when the system discards the stop (a process group without a
// shell to continue it, as for a program started straight from a terminal
// window), and takes the terminal again.
void on_stop(int signal_number) {
    int saved_errno = errno;
    sigset_t previous;
    block_for_mode(&previous);
    give_terminal_back();
    retake_wanted = 1;
    look_at_terminal = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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
    block_for_mode(&previous);
    take_terminal_again();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
}

// The handler is installed with SA_RESETHAND, so the raised signal, delivered
// once this handler returns, takes its default action and ends the program as
// the signal would have: the caller still sees which signal it was.
void on_ending(int signal_number) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    give_terminal_back();
    raise(signal_number);
}

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mode_signals();
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

// Installs handler only over the signal's default action: an ignored signal
// stays ignored (as nohup and shells without job control arrange), and a
// handler already in place (a sanitizer's, say) stays in place.
void install_over_default(int signal_number, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return;
    }
    install(signal_number, handler, flags);
}

// Reads one byte from the terminal, waiting up to wait_ms for it; -1 when
// none came.
int read_byte(int wait_ms) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(terminal_fd, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || errno != EAGAIN || wait_ms <= 0) {
            return -1;
        }
        pollfd wanted{terminal_fd, POLLIN, 0};
        int ready = poll(&wanted, 1, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;  // the byte's own SIGIO, most likely: read it
        }
        if (ready <= 0) {
            return -1;
        }
        wait_ms = 0;  // the byte is there now, or it is not coming
    }
}

// While the terminal is to be taken again: looks whether it can be, every
// KEYBOARD_RETAKE_MS, between rows and in the waits for the output.
void retake_if_due() {
    long long now = monotonic_ms();
    if (now < next_retake_ms) {
        return;
    }
    next_retake_ms = now + KEYBOARD_RETAKE_MS;
    sigset_t previous;
    block_for_mode(&previous);
    take_terminal_again();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void start_keyboard(bool with_terminal) {
    // An interrupt ends the run cleanly even without a terminal.
    install_over_default(SIGINT, on_interrupt, 0);
    if (!with_terminal) {
        return;
    }
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;  // no controlling terminal: no keys
    }
    terminal_fd = fd;
    sigset_t previous;
    block_for_mode(&previous);
    take_terminal();
    if (mode_is_ours == 0) {
        // In the background, or another program reads the keys: no keys.
        close(fd);
        terminal_fd = -1;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    install(SIGIO, on_input, 0);
    install(SIGCONT, on_continue, SA_RESTART);
    install_over_default(SIGTSTP, on_stop, SA_RESTART);
    // Their handler puts the terminal's mode back, then lets the default
    // action happen.
    for_each_ending_signal([](int signal_number) {
        install_over_default(signal_number, on_ending, SA_RESTART | SA_RESETHAND);
    });
    watching = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int flags = fcntl(fd, F_GETFL);
    look_after_every_row =
        fcntl(fd, F_SETOWN, getpid()) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0;
    if (look_after_every_row) {
        look_at_terminal = 1;
    }
}

void stop_keyboard() {
    if (terminal_fd < 0) {
        return;
    }
    sigset_t previous;
    block_for_mode(&previous);
    watching = 0;
    give_terminal_back();
    close(terminal_fd);
    terminal_fd = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

// Whether a key waits, looked at once something may have come.
bool key_found() {
    if (interrupt_pending != 0 || pending_key >= 0) {
        look_at_terminal = 1;
        return true;
    }
    if (mode_is_ours == 0) {
        return false;  // keys typed for another program are not ours
    }
    if (!in_foreground()) {
        retake_wanted = 1;  // the shell's, once it is back in the foreground
        return false;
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

// Kept out of key_waiting, which stays small enough to be inlined.
[[gnu::noinline]] bool look_for_key() {
    // Cleared before looking, so input that arrives meanwhile sets it again.
    look_at_terminal = 0;
    if (retake_wanted != 0) {
        retake_if_due();
    }
    bool found = key_found();
    if (look_after_every_row || retake_wanted != 0) {
        look_at_terminal = 1;
    }
    return found;
}

}  // namespace

// Small enough to be inlined into the row loop of a build optimised across
// files: while nothing has come, a row pays one load and a branch.
bool key_waiting() {
    return look_at_terminal != 0 && look_for_key();
}

int read_key() {
    if (interrupt_pending != 0) {
        interrupt_pending = 0;
        return CTRL_C_KEY;
    }
    if (pending_key >= 0) {
        int key = pending_key;
        pending_key = -1;
        return key;
    }
    if (terminal_fd < 0) {
        return -1;
    }
    int key = read_byte(0);
    if (key != ESC_KEY) {
        return key;
    }
    int next = read_byte(SEQUENCE_WAIT_MS);
    if (next != '[' && next != 'O') {
        pending_key = next;
        return ESC_KEY;
    }
    int byte = -1;
    do {
        byte = read_byte(SEQUENCE_WAIT_MS);
    } while (byte >= 0 && (byte < 0x40 || byte > 0x7E));
    return EXTENDED_KEY;
}

int keyboard_terminal() {
    return mode_is_ours != 0 && in_foreground() ? terminal_fd : -1;
}

void end_by_interrupt() {
    if (interrupt_received == 0) {
        return;
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    raise(SIGINT);
}

bool keyboard_to_take_again() {
    return retake_wanted != 0;
}

void give_terminal_back_for_ending() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    give_terminal_back();
}
