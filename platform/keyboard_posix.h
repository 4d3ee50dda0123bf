// What the POSIX write loop needs of the keyboard to wait for the output and
// the keys at once.
#ifndef BANDIX_PLATFORM_KEYBOARD_POSIX_H
#define BANDIX_PLATFORM_KEYBOARD_POSIX_H

// The terminal whose keys are the program's now (taken, and the program in
// its foreground), to be watched while a write waits; -1 when there is none.
int keyboard_terminal();

// True while the terminal is to be taken again after a stop or a spell in
// the background: a wait should then look at the keys every
// KEYBOARD_RETAKE_MS, since the move back to the foreground raises no signal.
bool keyboard_to_take_again();
constexpr int KEYBOARD_RETAKE_MS = 100;

// For another handler of an ending signal, installed before the keyboard's
// (which then leaves it in place): puts the terminal's previous mode back,
// as the keyboard's own handler would. Safe in a signal handler.
void give_terminal_back_for_ending();

#endif
