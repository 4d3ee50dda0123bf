// A pseudo-terminal pair for the tests, and a stand-in printer made of one.
#ifndef BANDIX_TESTS_PSEUDO_TERMINAL_H
#define BANDIX_TESTS_PSEUDO_TERMINAL_H

#include <functional>
#include <string>

#include <termios.h>

#include "test_support.h"

// Opens the pair; throws std::runtime_error when it cannot. The slave starts
// in a terminal's usual mode (canonical, with echo and signals) and stays open
// for the object's life, so the pair survives a program that opens and closes
// the slave, its mode and input queue can be looked at, and the master never
// reads as hung up. The terminal holds a few kilobytes unread: keep what is
// written to it small, or read it while it is written.
struct PseudoTerminal {
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    termios mode() const;
    void set_mode(const std::function<void(termios*)>& change) const;
    // Bytes written to the slave then reach the master unchanged.
    void make_raw() const;

    // Writes bytes to the master, to be read from the slave (as typed keys).
    void type(const std::string& keys) const;
    // Types keys before a run starts, and returns once they all wait on the
    // slave side: the terminal hands typed bytes on to its slave side a
    // little later, which on a busy machine can be after a short run is over.
    void type_ahead(const std::string& keys) const;
    // Keys still waiting to be read on the slave side. Looked at with the
    // canonical mode off for a moment, so that every waiting byte counts, not
    // only whole lines.
    int keys_waiting() const;

    // What reaches the master: see read_arriving.
    std::string read_master(int quiet_ms = 200, std::size_t at_least = 0) const;

    int master = -1;
    int slave = -1;
    std::string slave_path;
};

// Terminal modes as the tests compare them: every flag and control character.
bool same_mode(const termios& a, const termios& b);
// A mode that reads single keys (no canonical input, no echo), as bandix sets it.
bool reads_single_keys(const termios& t);

// Changes to a terminal's usual mode, for PseudoTerminal::set_mode.
void no_echo(termios* t);
void no_echo_no_signals(termios* t);  // Ctrl-C then comes as a byte

// Points link_path at the slave of a fresh raw pseudo-terminal for the
// object's life; the link is removed afterwards.
struct PtyPrinter {
    explicit PtyPrinter(const std::string& link_path);

    // What the program sent to the printer since the last call.
    std::string received(int quiet_ms = 200) const { return terminal.read_master(quiet_ms); }

    PseudoTerminal terminal;
    SymbolicLink link;
};

#endif
