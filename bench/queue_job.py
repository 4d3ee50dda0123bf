#!/usr/bin/env python3
"""Benchmark of a large job to a CUPS queue: bandix's own job beside lp.

Starts a private cupsd in build-bench-queue/cupsd/ (every file and its one
socket inside that folder; the system's print server is never touched) with
one raw queue, "printer", whose backend records the SHA-256 of each job it
gets. Makes once, from a seed, a file of text lines of random length, and
prints it with /F to a.prn. Then runs, in alternating rounds:

  A  bandix /W 100 wide.txt        (PRN is the queue; stdin /dev/null, no terminal)
  B  lp -h SOCKET -d printer -o raw a.prn   (the same bytes, sent by lp)

Each round waits until the server has finished the job before the next one
starts. It checks that every job the backend got has the SHA-256 of a.prn,
then prints the median times and their ratio, and the system calls of one run
of each (strace -f -c; the counts of the calls that move the job).

Usage: python3 bench/queue_job.py [--pairs N] [--seed S] [--lines N]
                                  [--no-build] [--no-strace]
Only the Python standard library is used. The program is built with CMake in
build-bench-queue/ (Release) unless --no-build.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench-queue")
SERVER = os.path.join(BUILD, "cupsd")
SOCKET = os.path.join(SERVER, "cups.sock")
DATA = os.path.join(BUILD, "data")
MAX_LENGTH = 230
# Maps every byte to a printable one, so that random bytes make text.
TO_PRINTABLE = bytes(0x20 + i % 0x5F for i in range(256))

BACKEND = """#!/bin/sh
[ $# -eq 0 ] && exit 0
sha256sum "${6:-/dev/stdin}" | cut -d' ' -f1 > "%s/$1"
"""


def build():
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
         "-DBANDIX_PRINTER=cups:printer@" + SOCKET],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "4", "--target", "bandix"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bandix")


def start_cupsd():
    shutil.rmtree(SERVER, ignore_errors=True)
    for sub in ["", "spool", "tmp", "cache", "state", "log", "jobs", "bin/backend"]:
        os.makedirs(os.path.join(SERVER, sub), exist_ok=True)
    os.symlink("/usr/lib/cups/daemon", os.path.join(SERVER, "bin", "daemon"))
    backend = os.path.join(SERVER, "bin", "backend", "hashjob")
    with open(backend, "w") as f:
        f.write(BACKEND % os.path.join(SERVER, "jobs"))
    os.chmod(backend, 0o700)
    with open(os.path.join(SERVER, "cupsd.conf"), "w") as f:
        f.write("LogLevel warn\nListen %s\nBrowsing No\nBrowseLocalProtocols none\n"
                "PreserveJobFiles No\nPreserveJobHistory No\n"
                "DefaultAuthType None\nWebInterface No\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                "</Policy>\n" % SOCKET)
    files = {"ServerRoot": SERVER, "RequestRoot": SERVER + "/spool",
             "TempDir": SERVER + "/tmp", "CacheDir": SERVER + "/cache",
             "StateDir": SERVER + "/state", "ServerBin": SERVER + "/bin",
             "AccessLog": SERVER + "/log/access_log", "ErrorLog": SERVER + "/log/error_log",
             "PageLog": SERVER + "/log/page_log"}
    with open(os.path.join(SERVER, "cups-files.conf"), "w") as f:
        f.writelines("%s %s\n" % item for item in files.items())
        f.write("FileDevice No\n")
    with open(os.path.join(SERVER, "printers.conf"), "w") as f:
        f.write("<DefaultPrinter printer>\nDeviceURI hashjob:/\nState Idle\n"
                "Accepting Yes\n</DefaultPrinter>\n")
    log = open(os.path.join(SERVER, "log", "cupsd.out"), "w")
    server = subprocess.Popen(
        ["/usr/sbin/cupsd", "-f", "-c", SERVER + "/cupsd.conf", "-s",
         SERVER + "/cups-files.conf"], stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if lpstat(["-r"]).returncode == 0:
            return server
        time.sleep(0.05)
    server.kill()
    sys.exit("cupsd did not start; see " + SERVER + "/log")


def lpstat(args):
    return subprocess.run(["lpstat", "-h", SOCKET] + args, capture_output=True, text=True)


def wait_until_idle():
    """Waits until the server has no unfinished job."""
    deadline = time.monotonic() + 600
    while lpstat(["-o", "printer"]).stdout.strip():
        if time.monotonic() > deadline:
            sys.exit("the queue did not empty")
        time.sleep(0.05)


def make_text(path, seed, lines):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        for _ in range(lines):
            length = rng.randint(0, MAX_LENGTH)
            f.write(rng.randbytes(length).translate(TO_PRINTABLE) + b"\n")


def timed(argv, cwd):
    start = time.monotonic()
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 1 and argv[0] != "lp" or argv[0] == "lp" and result.returncode != 0:
        sys.exit("%s failed (%d): %s %s" % (argv[0], result.returncode,
                                            result.stdout.decode(), result.stderr.decode()))
    return elapsed


def syscalls(argv, cwd):
    """Counts of every system call of one run under strace -f -c."""
    out = os.path.join(DATA, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv, cwd=cwd,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {}
    with open(out) as f:
        for line in f:
            words = line.split()
            if len(words) >= 5 and words[0][0].isdigit() and not line.startswith("100.00"):
                counts[words[-1]] = int(words[3])
            elif words[:1] == ["100.00"]:
                counts["total"] = int(words[3])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--no-strace", action="store_true")
    args = parser.parse_args()

    bandix = os.path.join(BUILD, "bandix") if args.no_build else build()
    os.makedirs(DATA, exist_ok=True)
    text = os.path.join(DATA, "wide.txt")
    make_text(text, args.seed, args.lines)
    subprocess.run([bandix, "/W", "100", "/F", "a.prn", "wide.txt"], cwd=DATA,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
    prn = os.path.join(DATA, "a.prn")
    digest = hashlib.sha256(open(prn, "rb").read()).hexdigest()
    size = os.path.getsize(prn)

    server = start_cupsd()
    try:
        lp = ["lp", "-h", SOCKET, "-d", "printer", "-o", "raw", "-s", prn]
        times = {"A": [], "B": []}
        for _ in range(args.pairs):
            for name, argv in (("A", [bandix, "/W", "100", "wide.txt"]), ("B", lp)):
                times[name].append(timed(argv, DATA))
                wait_until_idle()
        counts = {}
        if not args.no_strace:
            counts["A"] = syscalls([bandix, "/W", "100", "wide.txt"], DATA)
            wait_until_idle()
            counts["B"] = syscalls(lp, DATA)
            wait_until_idle()
        jobs = os.listdir(os.path.join(SERVER, "jobs"))
        wrong = [j for j in jobs
                 if open(os.path.join(SERVER, "jobs", j)).read().strip() != digest]
        if wrong or len(jobs) != 2 * args.pairs + len(counts):
            sys.exit("jobs with other bytes than a.prn: %s of %d" % (wrong, len(jobs)))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()

    a = statistics.median(times["A"])
    b = statistics.median(times["B"])
    print("job: %d bytes (%.1f MB), %d pairs, every job byte-identical to a.prn"
          % (size, size / 1e6, args.pairs))
    print("A bandix to the queue  median %.3f s  (%s)" % (a, " ".join("%.3f" % t for t in times["A"])))
    print("B lp -o raw            median %.3f s  (%s)" % (b, " ".join("%.3f" % t for t in times["B"])))
    print("A/B %.2f" % (a / b))
    for name in counts:
        c = counts[name]
        shown = ", ".join("%s %d" % (call, c[call])
                          for call in ("sendto", "write", "writev", "poll", "ppoll", "recvfrom",
                                       "read")
                          if call in c)
        print("%s system calls: total %d; %s" % (name, c.get("total", 0), shown))


if __name__ == "__main__":
    main()
