// A pseudo-terminal pair whose slave side is in raw mode, so that bytes
// written to the slave reach the master unchanged, and a stand-in printer:
// a symbolic link at a fixed path pointing at the slave.
#ifndef BANDIX_TESTS_PTY_PRINTER_H
#define BANDIX_TESTS_PTY_PRINTER_H

#include <string>

// Opens the pair; throws std::runtime_error when it cannot. The slave stays
// open for the object's life, so the pair survives a program that opens and
// closes the slave. The terminal holds a few kilobytes unread: keep what is
// written to it small, or read it while it is written.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_fd; }
    int slave() const { return slave_fd; }
    const std::string& slave_path() const { return slave_name; }

    // Everything that reaches the master until nothing more arrives for
    // quiet_ms milliseconds.
    std::string read_master(int quiet_ms = 200);

    // Writes bytes to the master, to be read from the slave (as typed keys).
    void write_master(const std::string& bytes);

private:
    int master_fd = -1;
    int slave_fd = -1;
    std::string slave_name;
};

// Points link_path at the slave of a fresh pseudo-terminal for the object's
// life; the link is removed afterwards.
class PtyPrinter {
public:
    explicit PtyPrinter(const std::string& link_path);
    ~PtyPrinter();
    PtyPrinter(const PtyPrinter&) = delete;
    PtyPrinter& operator=(const PtyPrinter&) = delete;

    // What the program sent to the printer.
    std::string received(int quiet_ms = 200) { return pty.read_master(quiet_ms); }

private:
    PtyPair pty;
    std::string link;
};

#endif
