#include "platform/keyboard.h"

#include <windows.h>

#include "platform/clock.h"

// The console's input (CONIN$, whatever standard input is) is taken only
// while it is in its line mode, which tells that no other program reads its
// keys singly: line input, echo and processed input are then switched off,
// so that Ctrl-C arrives as key 3, and the previous mode is put back by
// stop_keyboard on every ending, and by the control handler when the console
// is closed. A Ctrl-C or Ctrl-Break control event (from another program, or
// while the mode is not ours) counts as a waiting Ctrl-C.

namespace {

// The console is asked at most this often: each look costs a call into the
// console (a quarter of a millisecond under Wine), too much after every row.
constexpr long long LOOK_EVERY_MS = 10;
constexpr DWORD MODES_SWITCHED_OFF = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD previous_mode = 0;
DWORD reading_mode = 0;  // as the console reports it once set
volatile LONG mode_is_ours = 0;
// A control event arrived: the next key is Ctrl-C, and the program ends the
// Windows way for it (end_by_interrupt).
volatile LONG interrupt_pending = 0;
volatile LONG interrupt_received = 0;
long long next_look_ms = 0;
int pending_key = -1;  // a key read from the console that the program has not taken

// Puts the previous mode back while the console is still in the mode set
// here; a program that has changed it since is left to put back its own.
void give_console_back() {
    if (InterlockedExchange(&mode_is_ours, 0) == 0) {
        return;
    }
    DWORD found = 0;
    if (GetConsoleMode(console_input, &found) != 0 && found == reading_mode) {
        SetConsoleMode(console_input, previous_mode);
    }
}

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&interrupt_pending, 1);
        InterlockedExchange(&interrupt_received, 1);
        return TRUE;
    }
    // The console closes, or the user logs off: the process ends after this.
    give_console_back();
    return FALSE;
}

// The key an input event stands for, or -1 for none: a key released, a
// modifier alone, a mouse, focus or window event. ESC is known by its
// virtual-key code (Wine hands it over with the character 0).
int key_of(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) {
        return -1;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (key.wVirtualKeyCode == VK_ESCAPE) {
        return ESC_KEY;
    }
    auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
    if (character != 0) {
        return character;
    }
    switch (key.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return -1;
        default:
            break;
    }
    if (key.wVirtualKeyCode == 'C' &&
        (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) {
        return CTRL_C_KEY;
    }
    return EXTENDED_KEY;
}

// Wine's console reads its terminal only once a read of the console has been
// asked for: one event of the program's own is written and read back, and
// the events typed before it are put back behind it, in their order.
void prime_console() {
    INPUT_RECORD primer{};
    primer.EventType = FOCUS_EVENT;
    primer.Event.FocusEvent.bSetFocus = TRUE;
    DWORD count = 0;
    if (WriteConsoleInputA(console_input, &primer, 1, &count) == 0 || count != 1) {
        return;
    }
    INPUT_RECORD ahead[64];
    DWORD kept = 0;
    for (;;) {
        INPUT_RECORD record{};
        if (ReadConsoleInputA(console_input, &record, 1, &count) == 0 || count != 1 ||
            record.EventType == FOCUS_EVENT) {
            break;  // the primer, written after everything typed so far
        }
        if (kept < 64) {
            ahead[kept++] = record;
        }
    }
    if (kept > 0) {
        WriteConsoleInputA(console_input, ahead, kept, &count);
    }
}

}  // namespace

void start_keyboard(bool with_terminal) {
    // An interrupt ends the run cleanly even without the console's keys.
    SetConsoleCtrlHandler(on_control, TRUE);
    if (!with_terminal) {
        return;
    }
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD found = 0;
    if (input == INVALID_HANDLE_VALUE) {
        return;  // no console: no keys
    }
    if (GetConsoleMode(input, &found) == 0 || (found & ENABLE_LINE_INPUT) == 0) {
        CloseHandle(input);  // another program reads the keys singly
        return;
    }
    console_input = input;
    previous_mode = found;
    if (SetConsoleMode(input, found & ~MODES_SWITCHED_OFF) == 0 ||
        GetConsoleMode(input, &reading_mode) == 0 || (reading_mode & ENABLE_LINE_INPUT) != 0) {
        SetConsoleMode(input, previous_mode);
        CloseHandle(input);
        console_input = INVALID_HANDLE_VALUE;
        return;
    }
    InterlockedExchange(&mode_is_ours, 1);
    prime_console();
}

void stop_keyboard() {
    if (console_input == INVALID_HANDLE_VALUE) {
        return;
    }
    give_console_back();
    CloseHandle(console_input);
    console_input = INVALID_HANDLE_VALUE;
}

bool key_waiting() {
    if (interrupt_pending != 0 || pending_key >= 0) {
        return true;
    }
    if (mode_is_ours == 0) {
        return false;
    }
    long long now = monotonic_ms();
    if (now < next_look_ms) {
        return false;
    }
    next_look_ms = now + LOOK_EVERY_MS;
    // Events that are no key are read and dropped; a key is kept for
    // read_key, so that it still waits.
    for (;;) {
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(console_input, &waiting) == 0 || waiting == 0) {
            return false;
        }
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputA(console_input, &record, 1, &count) == 0 || count != 1) {
            return false;
        }
        pending_key = key_of(record);
        if (pending_key >= 0) {
            return true;
        }
    }
}

int read_key() {
    if (InterlockedExchange(&interrupt_pending, 0) != 0) {
        return CTRL_C_KEY;
    }
    if (pending_key < 0 && !key_waiting()) {
        return -1;
    }
    int key = pending_key;
    pending_key = -1;
    return key;
}

void end_by_interrupt() {
    if (interrupt_received != 0) {
        // As a console program ended by Ctrl-C ends: STATUS_CONTROL_C_EXIT.
        ExitProcess(0xC000013AU);
    }
}
