/*
 * Opens a pseudo-terminal pair, changes and compares its modes, types keys into the master and
 * reads back what reaches it. Modes are read and set through the slave, which stays open from
 * constructor to destructor. The flag helpers only edit a termios in memory, so a change takes
 * effect once set_mode has read the mode, applied the helper and written the result back.
 */
#include "pseudo_terminal.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    // Non-blocking, so that typing into a terminal that takes no more keys
    // fails in time instead of waiting for good.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const char* name = ptsname(master);
    if (name == nullptr) {
        throw std::runtime_error("pseudo-terminal without a slave name");
    }
    slave_path = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        throw std::runtime_error("cannot open " + slave_path);
    }
}

PseudoTerminal::~PseudoTerminal() {
    close(slave);
    close(master);
}

termios PseudoTerminal::mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
}

void PseudoTerminal::set_mode(const std::function<void(termios*)>& change) const {
    termios t = mode();
    change(&t);
    if (tcsetattr(slave, TCSANOW, &t) != 0) {
        throw std::runtime_error("cannot set the mode of " + slave_path);
    }
}

void PseudoTerminal::make_raw() const {
    set_mode([](termios* t) { cfmakeraw(t); });
}

void PseudoTerminal::type(const std::string& keys) const {
    std::size_t done = 0;
    auto deadline = Clock::now() + TIMEOUT;
    while (done < keys.size()) {
        ssize_t put = write(master, keys.data() + done, keys.size() - done);
        // A full terminal gives EAGAIN, so wait up to 10 ms for room and retry. Once the deadline
        // has passed, the same error falls through to the throw below.
        if (put < 0 && (errno == EINTR || errno == EAGAIN) && Clock::now() < deadline) {
            pollfd room{master, POLLOUT, 0};
            poll(&room, 1, 10);
            continue;
        }
        if (put <= 0) {
            throw std::runtime_error("cannot type on " + slave_path);
        }
        done += static_cast<std::size_t>(put);
    }
}

void PseudoTerminal::type_ahead(const std::string& keys) const {
    int before = keys_waiting();
    type(keys);
    auto deadline = Clock::now() + TIMEOUT;
    // The target counts keys already waiting: with 2 there and 3 typed, the loop ends at 5.
    // Nothing may read the slave meanwhile, or the count falls short until the timeout.
    while (keys_waiting() < before + static_cast<int>(keys.size())) {
        if (Clock::now() >= deadline) {
            throw std::runtime_error("keys typed on " + slave_path + " never reached it");
        }
        poll(nullptr, 0, 1);
    }
}

int PseudoTerminal::keys_waiting() const {
    termios usual = mode();
    set_mode([](termios* t) { t->c_lflag &= ~static_cast<tcflag_t>(ICANON); });
    int count = -1;
    ioctl(slave, FIONREAD, &count);
    // Put back the caller's mode, canonical or not, before returning. If the ioctl failed, count
    // is still -1.
    tcsetattr(slave, TCSANOW, &usual);
    return count;
}

std::string PseudoTerminal::read_master(int quiet_ms, std::size_t at_least) const {
    return read_arriving(master, quiet_ms, at_least);
}

bool same_mode(const termios& a, const termios& b) {
    // Compared field by field, as a memcmp of whole structs would also compare any padding.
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

// The terminal member is declared before link, so slave_path is set when the link is made, and the
// link is destroyed before the terminal closes.
PtyPrinter::PtyPrinter(const std::string& link_path) : link(terminal.slave_path, link_path) {
    terminal.make_raw();
}
