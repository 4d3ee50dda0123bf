#!/usr/bin/env python3
"""Benchmark of bandix against the coreutils way of cutting strips.

Makes once, from a seed, a file of text lines of random length and then runs,
in alternating rounds:

  A  bandix /W 100 /F a.prn wide.txt  (stdin /dev/null, no terminal)
  B  for s in 0 1 2; do cut -b ... wide.txt | sed 's/$/\\r/'; printf '\\f'; done > b.prn
  F  the floor: bench/floor writes the bytes of a.prn, held in memory, to a
     file in 512-byte blocks (it times itself, from open to close, leaving
     out the loading of a.prn)
  T  A again, with a pseudo-terminal as its controlling terminal and as its
     standard input and output, nobody typing

Every timed run writes a new file (see --overwrite). It checks that a.prn,
b.prn and the terminal run's output are byte-identical, then prints the
median times and ratios, the time per strip pass (/W 230, 100 and 50: one,
three and five strips), and the peak resident memory of A for a
1 MB file, this file and a 1 GB file (bench/peak_rss, a small static launcher:
a process that calls exec passes its own peak on to the program it starts, so
the launcher's share is printed too).

Usage: python3 bench/run.py [--pairs N] [--seed S] [--lines N] [--no-gb] [--quick]
                            [--overwrite] [--no-build]
Only the Python standard library is used. The program is built with CMake in
build-bench/ (Release, with the option BANDIX_BENCH) unless --no-build.
"""

import argparse
import collections
import fcntl
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.path.join(ROOT, "bench", "data")
MAX_LENGTH = 230
PEAK_RUNS = 9  # the peak still moves by a few pages from run to run with the page cache
PRINTABLE = bytes(range(0x20, 0x7F))

COREUTILS_JOB = (
    "for s in 0 1 2; do "
    "cut -b $((s*100+1))-$((s*100+100)) wide.txt | sed 's/$/\\r/'; printf '\\f'; "
    "done > {out}"
)


def make_text(path, seed, lines=None, size=None):
    """Writes lines of uniformly random length 0..MAX_LENGTH, printable ASCII,
    each ending in a newline: `lines` of them, or as many as fill `size` bytes
    (the last line cut short to fit)."""
    rng = random.Random(seed)
    pool = bytes(rng.choice(PRINTABLE) for _ in range(1 << 16))
    tmp = path + ".part"
    written = 0
    count = 0
    with open(tmp, "wb") as out:
        chunk = []
        while (lines is None or count < lines) and (size is None or written < size):
            length = rng.randint(0, MAX_LENGTH)
            offset = rng.randrange(len(pool) - MAX_LENGTH)
            line = pool[offset:offset + length] + b"\n"
            if size is not None and written + len(line) > size:
                line = line[:size - written - 1] + b"\n"
            chunk.append(line)
            written += len(line)
            count += 1
            if len(chunk) >= 10000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))
    os.replace(tmp, path)


def cached_text(seed, lines):
    """The benchmark file for this seed and line count, made only once."""
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"wide-{seed}-{lines}.txt")
    if not os.path.exists(path):
        print(f"making {path} ...", flush=True)
        make_text(path, seed, lines=lines)
    return path


def run_process(argv, cwd, stdin_path="/dev/null", pty=False, env=None):
    """Runs argv in a session of its own; returns (seconds, status, usage,
    console), usage being the rusage of the process and the children it waited
    for, console what it wrote to its terminal (b"" without pty).
    Without pty the child has no controlling terminal and its standard output
    goes to /dev/null; with pty a new pseudo-terminal is its controlling
    terminal and its standard input, output and error."""
    master = slave = -1
    if pty:
        master, slave = os.openpty()
    started = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.setsid()
            if pty:
                os.close(master)
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                if slave > 2:
                    os.close(slave)
            else:
                fd_in = os.open(stdin_path, os.O_RDONLY)
                fd_out = os.open("/dev/null", os.O_WRONLY)
                os.dup2(fd_in, 0)
                os.dup2(fd_out, 1)
                os.dup2(fd_out, 2)
            os.execve(argv[0], argv, os.environ if env is None else env)
        finally:
            os._exit(127)
    console = b""
    if pty:
        os.close(slave)
        # Keep reading what the program writes to its terminal so that it never
        # waits for room; the reads end when the last holder of the slave closes.
        while True:
            try:
                piece = os.read(master, 4096)
            except OSError:
                break
            if not piece:
                break
            console += piece
        os.close(master)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - started
    return elapsed, os.waitstatus_to_exitcode(status), usage, console


def new_output(path):
    """Removes the output of an earlier run, unless --overwrite: truncating a
    file of 100 MB and closing it after the rewrite costs ext4 about 0.1 s
    (it flushes such a file at close), which would be added to every run."""
    if not overwrite and os.path.exists(path):
        os.remove(path)


def run_bandix(bandix, width, text, out, pty=False):
    new_output(out)
    seconds, status, usage, _ = run_process(
        [bandix, "/W", str(width), "/F", out, os.path.basename(text)],
        cwd=os.path.dirname(text), pty=pty)
    if status != 1:
        sys.exit(f"bandix /W {width} on {text} ended with status {status}")
    cpu[("T" if pty else "A") + str(width)].append((usage.ru_utime, usage.ru_stime))
    return seconds


def run_coreutils(text, out):
    new_output(out)
    link_dir = os.path.dirname(out)
    link = os.path.join(link_dir, "wide.txt")
    if not os.path.exists(link):
        os.symlink(text, link)
    seconds, status, usage, _ = run_process(
        ["/bin/bash", "-c", COREUTILS_JOB.format(out=out)], cwd=link_dir,
        env=dict(os.environ, LC_ALL="C"))
    if status != 0:
        sys.exit(f"the coreutils job ended with status {status}")
    cpu["B"].append((usage.ru_utime, usage.ru_stime))
    return seconds


def run_floor(floor, source, out):
    new_output(out)
    result = subprocess.run([floor, source, out], check=True, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    elapsed, user, system = (float(x) for x in result.stdout.split())
    cpu["F"].append((user, system))
    return elapsed


def peak_rss(launcher, argv, status=1, cwd=None):
    """Peak resident memory of argv in KiB, measured by bench/peak_rss."""
    result = subprocess.run([launcher] + argv, check=True, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, cwd=cwd)
    peak, code = result.stdout.split()
    if int(code) != status:
        sys.exit(f"{' '.join(argv)} ended with status {code}")
    return int(peak)


overwrite = False  # set by --overwrite

# Processor seconds (user, system) of every timed run, by run kind ("A100",
# "T100", "B").
cpu = collections.defaultdict(list)


def same_bytes(a, b):
    return filecmp.cmp(a, b, shallow=False)


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBANDIX_BENCH=ON", "-DBANDIX_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j4"], check=True, stdout=subprocess.DEVNULL)


def pty_available():
    try:
        master, slave = os.openpty()
    except OSError:
        return False
    os.close(master)
    os.close(slave)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=7, help="rounds of A B F T (at least 5)")
    parser.add_argument("--seed", type=int, default=20261231)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--no-gb", action="store_true", help="skip the 1 GB memory run")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--overwrite", action="store_true",
                        help="let each run overwrite the output of the last one")
    parser.add_argument("--quick", action="store_true",
                        help="a check of the outputs on 20,000 lines, no 1 GB run")
    args = parser.parse_args()
    global overwrite
    overwrite = args.overwrite
    if args.pairs < 5:
        parser.error("--pairs must be at least 5")
    if args.quick:
        args.lines = 20_000
        args.no_gb = True
    print("command: python3 bench/run.py " + " ".join(sys.argv[1:]))
    print(f"machine: {os.cpu_count()} cores, Linux {os.uname().release}")

    if not args.no_build:
        build()
    bandix = os.path.join(BUILD, "bandix")
    floor = os.path.join(BUILD, "bench", "floor")
    peak_launcher = os.path.join(BUILD, "bench", "peak_rss")
    text = cached_text(args.seed, args.lines)
    work = tempfile.mkdtemp(prefix="run-", dir=DATA)
    a_out, b_out = os.path.join(work, "a.prn"), os.path.join(work, "b.prn")
    f_out, t_out = os.path.join(work, "f.prn"), os.path.join(work, "t.prn")
    with_pty = pty_available()
    try:
        size = os.path.getsize(text)
        print(f"input: {text}: {args.lines} lines, {size} bytes, seed {args.seed}")

        # Warm the page cache and check the outputs before anything is timed.
        run_bandix(bandix, 100, text, a_out)
        run_coreutils(text, b_out)
        if not same_bytes(a_out, b_out):
            sys.exit("a.prn and b.prn differ")
        print(f"a.prn and b.prn are byte-identical ({os.path.getsize(a_out)} bytes)")
        if with_pty:
            run_bandix(bandix, 100, text, t_out, pty=True)
            if not same_bytes(a_out, t_out):
                sys.exit("the terminal run's output differs from a.prn")

        cpu.clear()  # the warm-up runs are not counted
        times = {"A": [], "B": [], "F": [], "T": []}
        ratios = {"A/B": [], "A/F": [], "T/A": []}
        for _ in range(args.pairs):
            a = run_bandix(bandix, 100, text, a_out)
            b = run_coreutils(text, b_out)
            f = run_floor(floor, a_out, f_out)
            times["A"].append(a)
            times["B"].append(b)
            times["F"].append(f)
            ratios["A/B"].append(a / b)
            ratios["A/F"].append(a / f)
            if with_pty:
                t = run_bandix(bandix, 100, text, t_out, pty=True)
                times["T"].append(t)
                ratios["T/A"].append(t / a)
        if not same_bytes(a_out, b_out) or not same_bytes(a_out, f_out):
            sys.exit("outputs differ after the timed rounds")

        print(f"\nmedian wall time over {args.pairs} rounds (seconds):")
        for name, label in (("A", "A bandix /W 100"), ("B", "B cut | sed"),
                            ("F", "F floor, 512-byte writes"),
                            ("T", "T bandix on a pseudo-terminal")):
            if times[name]:
                print(f"  {label:32} {statistics.median(times[name]):.3f}"
                      f"   (min {min(times[name]):.3f}, max {max(times[name]):.3f})")
        print("median of the per-round ratios:")
        for name in ratios:
            if ratios[name]:
                print(f"  {name:32} {statistics.median(ratios[name]):.3f}")
        if not with_pty:
            print("  T/A: no pseudo-terminal on this machine")
        print("median processor time (seconds, user + system):")
        for name, label in (("A100", "A bandix /W 100"), ("B", "B cut | sed, all processes"),
                            ("F", "F floor, its timed part"),
                            ("T100", "T bandix on a pseudo-terminal")):
            if cpu[name]:
                user = statistics.median(u for u, _ in cpu[name])
                system = statistics.median(s for _, s in cpu[name])
                print(f"  {label:32} {user:.3f} + {system:.3f}")

        strips = {230: 1, 100: 3, 50: 5}
        per_width = {w: [] for w in strips}
        output_size = {}
        for _ in range(args.pairs):
            for width in strips:
                per_width[width].append(run_bandix(bandix, width, text, a_out))
                output_size[width] = os.path.getsize(a_out)
        print("\ntime per strip pass (median over the rounds):")
        for width, count in strips.items():
            total = statistics.median(per_width[width])
            print(f"  /W {width:<4} {count} strip{'s' if count > 1 else ' '}"
                  f"  {total:.3f} s total  {total / count:.3f} s per strip"
                  f"  ({output_size[width]} bytes out)")
        t50, t100 = statistics.median(per_width[50]), statistics.median(per_width[100])
        print(f"  /W 50 against /W 100: {t50 / t100:.3f} (5/3 = {5 / 3:.3f})")
        # The output is nearly the same size at every width, so its writing
        # does not grow with the strips; each pass adds one reading of the input.
        counts = list(strips.values())
        totals = [statistics.median(per_width[w]) for w in strips]
        slope, intercept = statistics.linear_regression(counts, totals)
        worst = max(abs(intercept + slope * n - t) for n, t in zip(counts, totals))
        print(f"  straight line through the three: {intercept:.3f} s + {slope:.3f} s per strip"
              f" (farthest point {worst * 1000:.0f} ms off)")

        print(f"\npeak resident memory of A (ru_maxrss, {PEAK_RUNS} runs each,"
              " address randomization off):")
        small = os.path.join(work, "small.txt")
        make_text(small, args.seed, size=1 << 20)
        sizes = [("1 MB", small), (f"{size / 1e6:.0f} MB", text)]
        big = None
        if not args.no_gb:
            big = os.path.join(work, "big.txt")
            with open(big, "wb") as out:
                while out.tell() < 1 << 30:
                    with open(text, "rb") as piece:
                        shutil.copyfileobj(piece, out, 1 << 20)
            sizes.append(("1 GB", big))
        peaks, least = [], []
        for label, path in sizes:
            # A name that starts with the switch character would be read as a switch.
            runs = [peak_rss(peak_launcher, [bandix, "/W", "100", "/F", a_out,
                                             os.path.basename(path)], cwd=os.path.dirname(path))
                    for _ in range(PEAK_RUNS)]
            peak = statistics.median(runs)
            peaks.append(peak)
            least.append(min(runs))
            print(f"  {label:8} {os.path.getsize(path):>12} bytes  median {peak:.0f} KiB"
                  f"  (min {min(runs)}, max {max(runs)})")
            os.remove(a_out)
        print(f"  largest / smallest median: {max(peaks) / min(peaks):.3f}"
              f"; of the minimums: {max(least) / min(least):.3f}")
        true_runs = [peak_rss(peak_launcher, ["/bin/true"], status=0) for _ in range(PEAK_RUNS)]
        print(f"  (the launcher's share is at most that of /bin/true under it: "
              f"median {statistics.median(true_runs):.0f} KiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
