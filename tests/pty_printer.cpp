/*
 * Makes a raw pseudo-terminal pair and publishes its slave under a symbolic link, so that a
 * program opening the link writes to a terminal whose master is read here. Reads end on silence
 * rather than at end of file, because the pair keeps its own slave open.
 */
#include "pty_printer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair() {
    master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd < 0 || grantpt(master_fd) != 0 || unlockpt(master_fd) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const char* name = ptsname(master_fd);
    if (name == nullptr) {
        throw std::runtime_error("pseudo-terminal without a slave name");
    }
    slave_name = name;
    slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave_fd < 0 || tcgetattr(slave_fd, &mode) != 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
    cfmakeraw(&mode);
    if (tcsetattr(slave_fd, TCSANOW, &mode) != 0) {
        throw std::runtime_error("cannot put the pseudo-terminal in raw mode");
    }
}

PtyPair::~PtyPair() {
    if (slave_fd >= 0) {
        close(slave_fd);
    }
    if (master_fd >= 0) {
        close(master_fd);
    }
}

std::string PtyPair::read_master(int quiet_ms) {
    std::string bytes;
    char buffer[4096];
    pollfd wanted{master_fd, POLLIN, 0};
    for (;;) {
        // The master is a blocking descriptor, so read only after poll reports data. The quiet
        // time starts anew after each chunk: with 200 ms, chunks 150 ms apart are all collected in
        // one call.
        int ready = poll(&wanted, 1, quiet_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (wanted.revents & POLLIN) == 0) {
            return bytes;
        }
        ssize_t got = read(master_fd, buffer, sizeof buffer);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void PtyPair::write_master(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(master_fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw std::runtime_error("cannot write to the pseudo-terminal");
        }
        // A write may take only part: if 4 of 10 bytes go, the next starts at offset 4 with 6
        // left.
        done += static_cast<std::size_t>(put);
    }
}

PtyPrinter::PtyPrinter(const std::string& link_path) : link(link_path) {
    unlink(link.c_str());  // left over by an interrupted run
    // symlink fails if the path exists, hence the unlink first.
    if (symlink(pty.slave_path().c_str(), link.c_str()) != 0) {
        throw std::runtime_error("cannot link " + link + " to the pseudo-terminal");
    }
}

// This body runs before the pty member is destroyed, so the link goes while the slave is still
// open.
PtyPrinter::~PtyPrinter() {
    unlink(link.c_str());
}
