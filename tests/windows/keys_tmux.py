#!/usr/bin/env python3
"""Keys typed into a terminal that runs bandix.exe under Wine.

keys_tmux.py WINDOWS-PROGRAM STALLED-PIPE SCRATCH-FOLDER EMULATOR...

A tmux server of the test's own (its socket in SCRATCH-FOLDER) runs bash in
a pane; each case starts a slow print there (a big file to NUL, a device
that is written row by row), waits until the pane shows "Printing", types
its keys and waits for the run's end: the console text, the exit status as
the shell sees it, and the terminal's line mode and echo back afterwards.
In the last case the output is a named pipe that stalled_pipe.exe holds
and never reads: ESC is typed once the pipe has stopped taking bytes, and
the run must end within the stop's two seconds, the rows it lost reported.
The server is stopped by its pid.
"""
import os
import re
import signal
import subprocess
import sys
import time

TIMEOUT = 30
# The stop ends two seconds after the key at the latest; Wine's start and end
# of a process and the looks at the pane take the rest.
STOP_LIMIT_S = 3.5
CASES = [
    # name, keys typed, console text at the end (a pattern), exit status
    ("Esc", ["Escape"], r"Printing\. \. \. terminated\.", 0),
    # Wine hands the terminal's Ctrl-C over as a control event: the program
    # ends the Windows way, STATUS_CONTROL_C_EXIT, whose low byte is 58.
    ("CtrlC", ["C-c"], r"Printing\. \. \. terminated\.", 58),
    # Under load Wine's console may take the terminal a moment after the
    # program has set its mode, and the terminal itself then echoes a key
    # typed before that: the letters may show, the run must go on.
    ("OtherKeysThenEsc", ["a", "b", "Enter", "Up", "Escape"], r"Printing\. \. \. [ab]{0,2}terminated\.", 0),
    ("EscWhileOutputStalls", ["Escape"],
     r"Printing\. \. \. terminated\.\nOutput error on \\\\\.\\pipe\\bandix-stall\.\n", 0),
]


def main():
    program, stalled_pipe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    scratch, emulator = os.path.abspath(sys.argv[3]), sys.argv[4:]
    os.makedirs(scratch, exist_ok=True)
    big = os.path.join(scratch, "big.txt")
    with open(big, "w", encoding="ascii") as f:
        for i in range(1000000):
            f.write("row %07d %s\n" % (i, "w" * (i % 150)))
    socket = os.path.join(scratch, "tmux.sock")
    tmux = ["tmux", "-S", socket, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "150", "-y", "40", "bash --norc --noprofile"],
                   check=True)
    server = int(subprocess.run(tmux + ["display-message", "-p", "#{pid}"], check=True,
                                capture_output=True, text=True).stdout)
    failed = 0
    try:
        for number, (name, keys, console, status) in enumerate(CASES):
            faults = run_case(number, tmux, program, emulator, big, keys, console, status,
                              stalled_pipe if name == "EscWhileOutputStalls" else None, scratch)
            print(f"{name}: {'passed' if not faults else 'FAILED: ' + '; '.join(faults)}")
            failed += 1 if faults else 0
    finally:
        os.kill(server, signal.SIGTERM)
    print(f"keys under Wine: {len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


def pane(tmux):
    return subprocess.run(tmux + ["capture-pane", "-p", "-J"], check=True, capture_output=True,
                          text=True).stdout


def wait_for(tmux, marker, text):
    """The pane once text shows after the line marker, or None at the timeout.

    The marker is printed by the case's own command, so that what an earlier
    case left on the pane cannot be taken for this one's."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        shown = pane(tmux)
        after = shown.split(marker + "\n")
        if len(after) > 1 and text in after[-1]:
            return after[-1]
        time.sleep(0.05)
    return None


def run_case(number, tmux, program, emulator, big, keys, console, status, stalled_pipe, scratch):
    output = "NUL"
    before = ""
    mark = os.path.join(scratch, "stalled")
    if stalled_pipe is not None:
        if os.path.exists(mark):
            os.remove(mark)
        output = "'\\\\.\\pipe\\bandix-stall'"
        windows_mark = "Z:" + mark.replace("/", "\\")
        before = (" ".join(emulator + [stalled_pipe, "bandix-stall", f"'{windows_mark}'"]) +
                  " </dev/null >/dev/null 2>&1 & ")
    command = " ".join(emulator + [program, "/F", output, big])
    # printf prints the marker, which its own command line does not show.
    begins = f"case {number} begins"
    subprocess.run(tmux + ["send-keys", f"clear; {before}printf 'case %s begins\\n' {number}; " +
                           command +
                           "; echo \"status=$?\"; stty -a | grep -o -E -- '-?icanon|-?echo\\b' "
                           "| tr '\\n' ' '; echo mode-shown", "Enter"], check=True)
    if wait_for(tmux, begins, "Printing") is None:
        return ["the run did not begin printing"]
    if stalled_pipe is not None:
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(mark):
            return ["the pipe never stalled"]
    typed_at = time.monotonic()
    for key in keys:
        if key == "Escape" and len(keys) > 1 and "terminated" in (wait_for(tmux, begins, "") or ""):
            return ["a key other than ESC or Ctrl-C stopped the run"]
        subprocess.run(tmux + ["send-keys", key], check=True)
        time.sleep(0.1)  # keys typed one by one, as a person types them
    shown = wait_for(tmux, begins, "mode-shown\n")
    if shown is None:
        return ["the run did not end within %d s after the keys" % TIMEOUT]
    faults = []
    took = time.monotonic() - typed_at
    if stalled_pipe is not None:
        print(f"stalled output: ended {took:.2f} s after ESC")
        if took > STOP_LIMIT_S:
            faults.append(f"ended {took:.2f} s after ESC")
    if re.search(console, shown) is None:
        faults.append(f"console {shown!r}")
    if f"status={status}" not in shown:
        faults.append(f"status not {status}: {shown!r}")
    if "icanon echo mode-shown" not in shown:
        faults.append(f"terminal mode not given back: {shown!r}")
    return faults


if __name__ == "__main__":
    sys.exit(main())
