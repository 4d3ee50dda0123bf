// The keyboard: keys typed on the program's controlling terminal while the
// strips print.
//
// Keys come from the controlling terminal even when standard input is
// redirected. Without a controlling terminal, while the program is not in the
// terminal's foreground, or when another program is reading the terminal's
// keys singly, no key is ever waiting. An interrupt signal (SIGINT) that
// arrives while the keyboard is watched counts as a waiting Ctrl-C.
#ifndef BANDIX_PLATFORM_KEYBOARD_H
#define BANDIX_PLATFORM_KEYBOARD_H

// Starts watching the keyboard. The terminal is taken only when it is in its
// usual line mode (canonical input), which tells that no other program is
// reading its keys singly: it is then set to hand over single keys without
// echo, and its previous mode is noted, to be put back by stop_keyboard and
// on any ending by a signal. Keys typed before the call are kept and count as
// waiting. Without with_terminal the terminal is left alone from the start
// and only the interrupt signal is watched.
void start_keyboard(bool with_terminal);

// Puts the terminal's previous mode back, unless another program has changed
// the mode since it was set here: the mode is then that program's to put
// back. Harmless when the keyboard was never started or is already stopped.
void stop_keyboard();

// True when a key is waiting. Neither waits nor removes the key.
bool key_waiting();

constexpr int ESC_KEY = 27;
// The key an interrupt signal stands for.
constexpr int CTRL_C_KEY = 3;
// An arrow, function, Home, End or Page key, which the terminal sends as an
// escape sequence: ESC, then "[" or "O" at once, then bytes up to a final one
// from 0x40 to 0x7E.
constexpr int EXTENDED_KEY = 0;

// Takes one waiting key without echo and returns it (0 to 255); -1 when
// none could be read. An ESC that is followed at once (or within about 50 ms)
// by "[" or "O" begins an escape sequence, which is read whole and returned
// as EXTENDED_KEY; any other ESC is ESC_KEY.
int read_key();

inline bool is_abort_key(int key) {
    return key == ESC_KEY || key == CTRL_C_KEY;
}

// When an interrupt signal has arrived since the keyboard was started, ends
// the program by that signal, with its default action, so that the caller
// (a shell running a loop or a script) sees the interrupt and stops too.
// Called last, once everything is handed over and put back; returns
// otherwise.
void end_by_interrupt();

#endif
