// The signals that end the program by default, for the POSIX modules whose
// handlers must act before such an ending: the terminal's mode put back
// (keyboard_posix.cpp), a print job cancelled (cups_ending_posix.cpp).
#ifndef BANDIX_PLATFORM_SIGNALS_POSIX_H
#define BANDIX_PLATFORM_SIGNALS_POSIX_H

#include <csignal>
#include <cstddef>

// Signals whose default action ends the program, SIGRTMIN to SIGRTMAX
// besides (see for_each_ending_signal). SIGINT and SIGIO have handlers of
// their own; SIGPIPE and SIGXFSZ are ignored from the start, so that a write
// fails instead.
extern const int ENDING_SIGNALS[];
extern const std::size_t ENDING_SIGNAL_COUNT;

// Calls take(signal_number) for each ending signal, the real-time ones
// included.
template <typename Take>
void for_each_ending_signal(Take take) {
    for (std::size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        take(ENDING_SIGNALS[i]);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        take(signal_number);
    }
}

// The ending signals with SIGTSTP and SIGCONT: those whose handlers look at
// or set the terminal's mode, blocked while any of them runs.
sigset_t mode_signals();

#endif
