// The keyboard: keys typed on the program's controlling terminal while the
// strips print.
//
// Keys come from the controlling terminal even when standard input is
// redirected. Without a controlling terminal, or while the program is not in
// the terminal's foreground, no key is ever waiting. An interrupt signal
// (SIGINT) that arrives while the keyboard is watched counts as a waiting
// Ctrl-C.
#ifndef BANDIX_PLATFORM_KEYBOARD_H
#define BANDIX_PLATFORM_KEYBOARD_H

// Starts watching the keyboard: sets the terminal to hand over single keys
// without echo and notes its previous mode, which is put back by
// stop_keyboard and on any ending by a signal. Keys typed before the call
// are kept and count as waiting.
void start_keyboard();

// Puts the terminal's previous mode back. Harmless when the keyboard was
// never started or is already stopped.
void stop_keyboard();

// True when a key is waiting. Neither waits nor removes the key.
bool key_waiting();

// The key an interrupt signal stands for.
constexpr int CTRL_C_KEY = 3;

// Takes one waiting key without echo and returns it (0 to 255); -1 when
// none could be read.
int read_key();

#endif
