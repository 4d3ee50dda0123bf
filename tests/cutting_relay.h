// A relay in front of a print server that cuts one connection short in the
// middle of a request's body, as the network does when the sending program
// is killed there.
#ifndef BANDIX_TESTS_CUTTING_RELAY_H
#define BANDIX_TESTS_CUTTING_RELAY_H

#include <string>

#include <sys/types.h>

// Listens at socket_path and passes every connection's bytes both ways to
// the server at server_socket, in a process of its own. Once a connection has
// sent the server CUT_AFTER bytes, it is cut just after the next header of a
// 64 KiB chunk (a body sent in chunks), or at CUT_AT bytes (any other): its
// bytes after that never reach the server, and the relay no longer reads
// them. The connection to the server closes only when the relay is stopped,
// by pid.
struct CuttingRelay {
    static constexpr long CUT_AFTER = 200000;
    static constexpr long CUT_AT = 300000;
    CuttingRelay(const std::string& socket_path, const std::string& server_socket);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;
    // Waits up to a minute for the cut; false when none came.
    bool wait_for_cut() const;
    // Ends the relay: every connection it holds closes, the cut one too.
    void stop();
    std::string path;
    pid_t pid = -1;
};

#endif
