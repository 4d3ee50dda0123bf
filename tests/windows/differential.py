#!/usr/bin/env python3
"""The Linux program and bandix.exe (under Wine) side by side.

differential.py LINUX-PROGRAM WINDOWS-PROGRAM EMULATOR...

Each case runs both programs in folders of their own holding the same input
files, standard input empty, PRN a file of the folder (BANDIX_PRINTER). It
compares their standard output, their exit statuses, every file of the
folder afterwards, and the number of lines on standard error (whose words
for a system error are the system's own). The help's line that names the
system is the one difference allowed.
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60
HELP_LINUX = b"this edition runs on Linux."
HELP_WINDOWS = b"this edition runs on Windows."


def texts():
    """The inputs: name -> bytes."""
    rng = random.Random(28)
    wide = b"".join(bytes(rng.randrange(32, 127) for _ in range(rng.randrange(0, 300))) + b"\n"
                    for _ in range(60))
    return {
        "empty": b"",
        "one_line": b"hello\n",
        "no_final_newline": b"first\nsecond without newline",
        "two_strips": b"short\n" + b"x" * 90 + b"\n",
        "crlf": b"dos line one\r\ndos line two, a little longer than that\r\n" + b"y" * 100 + b"\r\n",
        "lone_cr": b"abc\rdef\r\n\r\rghi\n",
        "ctrl_z": b"before the end\n" + b"z" * 85 + b"\x1a after the end\nmore\n",
        "nul_tab_ff": b"a\x00b\tc\x0cd\n\x00\x00\n" + b"\t" * 90 + b"\n",
        "high_bytes": bytes(range(128, 256)) + b"\n" + "caf\u00e9 na\u00efve".encode() * 10 + b"\n",
        "long_lines": b"a" * 2046 + b"\n" + b"b" * 2047 + b"\n" + b"c" * 2048 + b"\n" + b"d" * 3000 + b"\n",
        "wide_random": wide,
        "many_rows": b"".join(b"row %06d %s\n" % (i, b"w" * (i % 170)) for i in range(3000)),
    }


SWITCHES = [
    [], ["/W", "1"], ["/W", "40"], ["/W132"], ["/w", "0"], ["/W", "abc"], ["/W", "2041"],
    ["/W", "-5"], ["/P", "0"], ["/P", "10"], ["/p66"], ["/W", "20", "/P", "5"], ["/P", "x"],
    ["/h"], ["/W", "80", "/W", "10"], ["/F", "PRN"], ["/f", "prn", "/W", "60"], ["/W", "7", "//"],
    ["/FPRN"], ["/P", "3", "/W", "200"],
]

# Runs that are refused or end before printing, with in.txt and sub/ present.
REFUSALS = [
    [], ["/?"], ["/X"], ["/F"], ["/W"], ["missing.txt"], ["sub"], ["in.txt", "other.txt"],
    ["/F", "in.txt", "in.txt"], ["/F", "./in.txt", "in.txt"], ["/F", "sub", "in.txt"],
    ["/F", "missing/out.prn", "in.txt"], ["//", "/in.txt"], ["/"], ["/T"], ["/t", "in.txt"],
    ["/W", "10", "/?"], ["/Q", "in.txt"], ["/F", "out.prn"], ["/FPRN", "/T"],
    ["/F", "PRN", "/T", "in.txt"], ["/P"], ["/W", "0", "/P", "0", "in.txt"],
    ["-W", "10", "in.txt"], ["/W10/P5", "in.txt"], ["/F", "", "in.txt"], [""],
    ["/F", "out.prn", "/F", "second.prn", "in.txt"], ["in.txt", "/W", "10"],
    ["/HW", "30", "in.txt"],
]


def cases():
    result = []
    for name, text in texts().items():
        for i, switches in enumerate(SWITCHES):
            output = [] if any(s.upper().endswith("PRN") for s in switches) else ["/F", "out.prn"]
            result.append((f"{name}/{i}", text, output + switches + ["in.txt"]))
    for i, args in enumerate(REFUSALS):
        result.append((f"refusal/{i}", b"refused input\n" + b"r" * 90 + b"\n", args))
    return result


def prepare(folder, text):
    os.makedirs(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(text)
    with open(os.path.join(folder, "printer"), "wb"):
        pass


def files_of(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def run(command, folder, printer):
    env = dict(os.environ, BANDIX_PRINTER=printer)
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=TIMEOUT, check=False)
    return done.returncode, done.stdout, done.stderr, files_of(folder)


def compare(case, linux, windows, emulator, scratch):
    name, text, args = case
    folder = os.path.join(scratch, name.replace("/", "_"))
    linux_folder, windows_folder = folder + "-linux", folder + "-windows"
    prepare(linux_folder, text)
    prepare(windows_folder, text)
    got_linux = run([linux] + args, linux_folder, os.path.join(linux_folder, "printer"))
    windows_printer = "Z:" + os.path.join(windows_folder, "printer").replace("/", "\\")
    got_windows = run(emulator + [windows] + args, windows_folder, windows_printer)
    status_l, out_l, err_l, files_l = got_linux
    status_w, out_w, err_w, files_w = got_windows
    out_w = out_w.replace(HELP_WINDOWS, HELP_LINUX)
    faults = []
    if status_l != status_w:
        faults.append(f"status {status_l} on Linux, {status_w} on Windows")
    if out_l != out_w:
        faults.append(f"standard output {out_l!r} on Linux, {out_w!r} on Windows")
    if files_l != files_w:
        for path in sorted(set(files_l) | set(files_w)):
            if files_l.get(path) != files_w.get(path):
                faults.append(f"{path}: {files_l.get(path, b'(none)')[:80]!r} on Linux, "
                              f"{files_w.get(path, b'(none)')[:80]!r} on Windows")
    if err_l.count(b"\n") != err_w.count(b"\n"):
        faults.append(f"standard error {err_l!r} on Linux, {err_w!r} on Windows")
    shutil.rmtree(linux_folder)
    shutil.rmtree(windows_folder)
    printed = sum(len(b) for p, b in files_l.items() if p not in ("in.txt",))
    return name, args, faults, status_l, printed


def main():
    linux, windows = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    emulator = sys.argv[3:]
    all_cases = cases()
    failed = 0
    statuses = {}
    printed_bytes = 0
    with tempfile.TemporaryDirectory(prefix="bandix-differential-") as scratch:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(compare, case, linux, windows, emulator, scratch)
                       for case in all_cases]
            for future in futures:
                name, args, faults, status, printed = future.result()
                statuses[status] = statuses.get(status, 0) + 1
                printed_bytes += printed
                if faults:
                    failed += 1
                    print(f"DIFFERS {name} {args}:")
                    for fault in faults:
                        print("    " + fault)
    shown = ", ".join(f"{count} with status {status}" for status, count in sorted(statuses.items()))
    print(f"runs: {shown}; {printed_bytes} bytes printed on Linux, compared byte for byte")
    print(f"differential: {len(all_cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
