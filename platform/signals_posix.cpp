/*
 * Lists the signals that end the program and builds from that list a set for masking, with
 * terminal stop and continue added.
 */
#include "platform/signals_posix.h"

const int ENDING_SIGNALS[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Counted from the array, since its length depends on which signals the platform defines.
const std::size_t ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

sigset_t mode_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for_each_ending_signal([&signals](int signal_number) { sigaddset(&signals, signal_number); });
    sigaddset(&signals, SIGTSTP);
    sigaddset(&signals, SIGCONT);
    return signals;
}
