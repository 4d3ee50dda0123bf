/*
 * Runs a forked child that relays local stream connections to a server socket and, on a connection
 * whose client has sent enough, stops passing the client's bytes on while leaving both ends open.
 * The constructor listens before it forks, so clients can connect as soon as it returns. The child
 * reports a cut to the parent through a marker file beside the socket, which wait_for_cut polls
 * for. Stopping the child kills it, and its relayed connections end with it.
 */
#include "cutting_relay.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// The header of a 64 KiB chunk, with the end of the chunk before it.
const std::string CHUNK_HEADER = "\r\n10000\r\n";

// Throws unless the path leaves room for a terminating zero, which the zeroed address supplies
// since only the path's own characters are copied.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    return address;
}

struct Relayed {
    int client;
    int server;
    long sent = 0;     // bytes passed to the server
    std::string tail;  // the last bytes passed, to find a chunk header in
    // Once true, the client is no longer polled or read, but answers from the server still reach
    // it.
    bool cut = false;
};

// Loops because write may take only part of the bytes; false means the peer can take no more.
bool write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Passes what the client sent on to the server; false once either is gone.
// Past CUT_AFTER the bytes go one at a time, so that the cut falls exactly
// after a chunk header.
bool pass_upstream(Relayed& relayed, const std::string& cut_marker) {
    char bytes[4096];
    // The first phase never reads past CUT_AFTER: with 100 bytes left to it, at most 100 are read,
    // and each later read takes one byte.
    std::size_t wanted =
        relayed.sent < CuttingRelay::CUT_AFTER
            ? std::min<std::size_t>(sizeof bytes, CuttingRelay::CUT_AFTER - relayed.sent)
            : 1;
    ssize_t count = read(relayed.client, bytes, wanted);
    if (count <= 0 || !write_all(relayed.server, bytes, static_cast<std::size_t>(count))) {
        return false;
    }
    relayed.sent += count;
    if (relayed.sent >= CuttingRelay::CUT_AFTER) {
        relayed.tail.append(bytes, static_cast<std::size_t>(count));
        // Keeps just the last 9 bytes, the header's length, so the comparison below matches only
        // when the header is the very last thing passed on.
        if (relayed.tail.size() > CHUNK_HEADER.size()) {
            relayed.tail.erase(0, relayed.tail.size() - CHUNK_HEADER.size());
        }
        // CUT_AT bounds the search: a stream in which no such header turns up is cut there anyway.
        if (relayed.tail == CHUNK_HEADER || relayed.sent >= CuttingRelay::CUT_AT) {
            relayed.cut = true;
            // Written after the bytes have gone to the server, so a waiter that sees the file
            // knows they were passed on.
            write_file(cut_marker, std::to_string(relayed.sent) + "\n");
        }
    }
    return true;
}

[[noreturn]] void relay(int listener, const std::string& server_socket,
                        const std::string& cut_marker) {
    // Without this, writing to a peer that has closed would kill the whole relay; ignored, the
    // write fails and only that connection is dropped.
    signal(SIGPIPE, SIG_IGN);
    std::vector<Relayed> connections;
    for (;;) {
        std::vector<pollfd> wanted{{listener, POLLIN, 0}};
        for (const Relayed& relayed : connections) {
            // poll skips a negative descriptor, so a cut client keeps its slot and the numbering
            // holds: connection i has slots 1 + 2i and 2 + 2i, connection 1 slots 3 and 4.
            wanted.push_back({relayed.cut ? -1 : relayed.client, POLLIN, 0});
            wanted.push_back({relayed.server, POLLIN, 0});
        }
        if (poll(wanted.data(), wanted.size(), -1) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Relayed& relayed = connections[i];
            bool open = true;
            // Any event counts, not just POLLIN, so a hang-up or error leads to a read that shows
            // the end.
            if (wanted[1 + 2 * i].revents != 0) {
                open = pass_upstream(relayed, cut_marker);
            }
            if (open && wanted[2 + 2 * i].revents != 0) {
                char bytes[4096];
                ssize_t count = read(relayed.server, bytes, sizeof bytes);
                open =
                    count > 0 && write_all(relayed.client, bytes, static_cast<std::size_t>(count));
            }
            if (!open) {
                close(relayed.client);
                close(relayed.server);
                // Only marked here; erasing inside the loop would shift later connections away
                // from their poll slots.
                relayed.client = relayed.server = -1;
            }
        }
        std::erase_if(connections, [](const Relayed& relayed) { return relayed.client < 0; });
        // Accepting comes after the loop because a new connection has no slots in this round's
        // poll array.
        if ((wanted[0].revents & POLLIN) != 0) {
            int client = accept(listener, nullptr, nullptr);
            int server = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = address_of(server_socket);
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                connections.push_back({client, server, 0, "", false});
            } else {
                for (int fd : {client, server}) {
                    if (fd >= 0) {
                        close(fd);
                    }
                }
            }
        }
    }
}

}  // namespace

CuttingRelay::CuttingRelay(const std::string& socket_path, const std::string& server_socket)
    : path(socket_path) {
    // bind fails on an existing path, and a marker left from an earlier run would make
    // wait_for_cut return at once.
    unlink(path.c_str());
    unlink((path + ".cut").c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Has the kernel kill the child if its parent dies without reaching the destructor.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        relay(listener, server_socket, path + ".cut");
    }
    // The child holds its own copy; with this one closed, killing the child also ends the
    // listening.
    close(listener);
}

CuttingRelay::~CuttingRelay() {
    stop();
    unlink(path.c_str());
    unlink((path + ".cut").c_str());
}

// Checks every 5 ms for up to a minute; false means no connection was cut in that time.
bool CuttingRelay::wait_for_cut() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path + ".cut")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits for the killed child so that no zombie remains, then resets pid, which makes a second
// call, such as the destructor's, do nothing.
void CuttingRelay::stop() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}
