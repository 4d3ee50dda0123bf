#!/usr/bin/env python3
"""Benchmark of bandix against the coreutils way of cutting strips and against
references that leave out ever more of what bandix does.

Makes once, from a seed, a file of text lines of random length (116 MB by
default, kept in bench/data/) and then runs, in rounds whose order is rotated
from one round to the next:

  A   bandix /W 100 /F a.prn wide.txt  (stdin /dev/null, no terminal)
  B   for s in 0 1 2; do cut -b ... wide.txt | sed 's/$/\\r/'; printf '\\f'; done > b.prn
  T   bench/cutter, the minimal strip cutter: reads the input once per strip in
      64 KiB blocks, one memchr per line, each row copied into a 512-byte block
      written with write(2); no carriage returns or Ctrl-Z, no 2047-byte
      pieces, no keyboard, no column limit, no check of the input
  V   bench/ideal, the ideal strip cutter: T's reads, writes and omissions,
      with a newline map of each 64 KiB block (AVX2 where the processor has
      it) and the fewest branches per row
  TF  bench/floor with the input: reads wide.txt three times in 64 KiB blocks
      with one memchr per line, then writes the bytes of a.prn, held in memory,
      in 512-byte blocks (timed by itself, from its first read to its close)
  F   bench/floor alone: the bytes of a.prn written in 512-byte blocks (timed
      by itself, from open to close)
  P   A with a pseudo-terminal as its controlling terminal and as its standard
      input and output, nobody typing

Every timed run writes a new file, which is removed after the run, outside
the timed span. The outputs of A, B, T, V and P are checked to be
byte-identical (V's also with the plain loop that stands in for AVX2).
It prints the medians and the per-round ratios A/B, A/T, A/V, A/TF, A/F and
P/A with their spread, then the scaling rows: A, T and V against the number of
strips (/W 230, 100, 50, 25, 10, 6: 1 to 39 strips), with A/T and A/V at
/W 100 and /W 6 in full, and A and T against the input size (10 MB, this
file, 1 GB, made on the fly and removed), and the peak resident memory of A
for each size (bench/peak_rss, a small static launcher: a process that calls
exec passes its own peak on to the program it starts, so the launcher's share
is printed too). The load of the machine is read before every round.

With --peer, another build of bandix (an earlier one, say) runs in the main
rounds as A0, and A/A0 is reported.

Usage: python3 bench/run.py [--pairs N] [--seed S] [--lines N] [--no-gb] [--quick]
                            [--peer BANDIX] [--no-build]
--quick checks the bytes on 20,000 lines (A, B, T, V and P, and A, T and V at
every width) with a few rounds and no size rows. Only the Python standard library is
used. The programs are built with CMake in build-bench/ (Release, with the
option BANDIX_BENCH) unless --no-build.
"""

import argparse
import collections
import filecmp
import fcntl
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
WIDTHS = (230, 100, 50, 25, 10, 6)  # 1, 3, 5, 10, 23 and 39 strips of lines of up to 230 characters
BANDIX = os.path.join(BUILD, "bandix")
CUTTER = os.path.join(BUILD, "bench", "cutter")
IDEAL = os.path.join(BUILD, "bench", "ideal")
FLOOR = os.path.join(BUILD, "bench", "floor")
PEAK_LAUNCHER = os.path.join(BUILD, "bench", "peak_rss")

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


def peak_rss(launcher, argv, status=1, cwd=None):
    """Peak resident memory of argv in KiB, measured by bench/peak_rss."""
    result = subprocess.run([launcher] + argv, check=True, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, cwd=cwd)
    peak, code = result.stdout.split()
    if int(code) != status:
        sys.exit(f"{' '.join(argv)} ended with status {code}")
    return int(peak)


def strip_count(width):
    return -(-MAX_LENGTH // width)


def remove(path):
    if os.path.exists(path):
        os.remove(path)


class Runs:
    """The timed runs of one folder: each kind writes its own output file,
    which is new for every run and removed after it, unless kept for a check."""

    def __init__(self, work, text):
        self.work = work
        self.text = text
        self.cpu = collections.defaultdict(list)  # (user, system) by kind
        # The input by a short relative name: a name that starts with the
        # switch character would be read as a switch.
        self.link = os.path.join(work, "wide.txt")
        os.symlink(text, self.link)

    def out(self, kind):
        path = os.path.join(self.work, kind.lower() + ".prn")
        remove(path)
        return path

    def bandix(self, width=100, pty=False, program=BANDIX, kind=None):
        kind = kind or ("P" if pty else "A")
        out = self.out(kind)
        seconds, status, usage, _ = run_process(
            [program, "/W", str(width), "/F", os.path.basename(out), "wide.txt"],
            cwd=self.work, pty=pty)
        if status != 1:
            sys.exit(f"{program} /W {width} on {self.text} ended with status {status}")
        self.cpu[kind].append((usage.ru_utime, usage.ru_stime))
        return seconds, out

    def cutter(self, width=100):
        out = self.out("T")
        seconds, status, usage, _ = run_process([CUTTER, str(width), "wide.txt", "t.prn"],
                                                cwd=self.work)
        if status != 0:
            sys.exit(f"the cutter /W {width} ended with status {status}")
        self.cpu["T"].append((usage.ru_utime, usage.ru_stime))
        return seconds, out

    def ideal(self, width=100, plain=False):
        """The ideal cutter; plain makes it map the newlines without AVX2."""
        out = self.out("V")
        env = dict(os.environ, IDEAL_PLAIN="1") if plain else None
        seconds, status, usage, _ = run_process([IDEAL, str(width), "wide.txt", "v.prn"],
                                                cwd=self.work, env=env)
        if status != 0:
            sys.exit(f"the ideal cutter /W {width} ended with status {status}")
        self.cpu["V"].append((usage.ru_utime, usage.ru_stime))
        return seconds, out

    def coreutils(self):
        out = self.out("B")
        seconds, status, usage, _ = run_process(
            ["/bin/bash", "-c", COREUTILS_JOB.format(out="b.prn")], cwd=self.work,
            env=dict(os.environ, LC_ALL="C"))
        if status != 0:
            sys.exit(f"the coreutils job ended with status {status}")
        self.cpu["B"].append((usage.ru_utime, usage.ru_stime))
        return seconds, out

    def floor(self, source, passes=0):
        kind = "TF" if passes else "F"
        out = self.out(kind)
        argv = [FLOOR, source, out] + ([self.link, str(passes)] if passes else [])
        result = subprocess.run(argv, check=True, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL)
        elapsed, user, system = (float(x) for x in result.stdout.split())
        self.cpu[kind].append((user, system))
        return elapsed, out


def same_bytes(a, b):
    return filecmp.cmp(a, b, shallow=False)


def build():
    # Without queue support: libcups and its 29 libraries would add their
    # start-up and memory to every run measured here (bench/startup.py
    # measures that on its own), and nothing to the rows.
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBANDIX_BENCH=ON", "-DBANDIX_TESTS=OFF", "-DBANDIX_CUPS=OFF"],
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


def spread(values):
    """median (min-max, middle half q1-q3)"""
    if len(values) < 2:
        return f"{values[0]:.3f}"
    q1, _, q3 = statistics.quantiles(values, n=4)
    return (f"{statistics.median(values):.3f}  (min {min(values):.3f}, max {max(values):.3f};"
            f" middle half {q1:.3f}-{q3:.3f})")


def rotated(kinds, round_number):
    shift = round_number % len(kinds)
    return kinds[shift:] + kinds[:shift]


def timed_rounds(rounds, kinds, check=None):
    """Runs every kind once per round, in an order rotated from round to
    round; each kind is a function returning (seconds, output path). check(kind,
    output) runs on the outputs of the first round; every output is removed
    after its run. Returns the times by kind and the 1-minute load averages read
    before each round."""
    times = {kind: [] for kind in kinds}
    loads = []
    for number in range(rounds):
        loads.append(os.getloadavg()[0])
        for kind in rotated(list(kinds), number):
            seconds, out = kinds[kind]()
            times[kind].append(seconds)
            if check is not None and number == 0:
                check(kind, out)
            remove(out)
    return times, loads


def ratios(times, top, bottom):
    return [a / b for a, b in zip(times[top], times[bottom])]


def load_line(loads):
    return (f"load average (1 min) before the rounds: median {statistics.median(loads):.1f},"
            f" min {min(loads):.1f}, max {max(loads):.1f} on {os.cpu_count()} cores")


def main_rounds(runs, rounds, with_pty, reference, peer):
    """The rounds of A, B, T, V, TF, F and P at /W 100, and of the peer build."""
    kinds = {
        "A": runs.bandix,
        "B": runs.coreutils,
        "T": runs.cutter,
        "V": runs.ideal,
        "TF": lambda: runs.floor(reference, passes=3),
        "F": lambda: runs.floor(reference),
    }
    if with_pty:
        kinds["P"] = lambda: runs.bandix(pty=True)
    if peer:
        kinds["A0"] = lambda: runs.bandix(program=peer, kind="A0")

    def check(kind, out):
        if kind in ("A", "B", "T", "V", "P", "A0") and not same_bytes(out, reference):
            sys.exit(f"the output of {kind} differs from bandix's")

    runs.cpu.clear()
    times, loads = timed_rounds(rounds, kinds, check)
    labels = {"A": "A bandix /W 100", "B": "B cut | sed", "T": "T minimal cutter",
              "V": "V ideal cutter",
              "TF": "TF floor + 3 reads", "F": "F floor, 512-byte writes",
              "P": "P bandix on a pseudo-terminal", "A0": "A0 the peer build /W 100"}
    print(f"\nwall time over {rounds} rounds (seconds), median (spread):")
    for kind in kinds:
        print(f"  {labels[kind]:30} {spread(times[kind])}")
    print("per-round ratios, median (spread):")
    for top, bottom in (("A", "B"), ("A", "T"), ("A", "V"), ("A", "TF"), ("A", "F"),
                        ("P", "A"), ("A", "A0")):
        if bottom in times and top in times:
            print(f"  {top}/{bottom:27} {spread(ratios(times, top, bottom))}")
    if not with_pty:
        print("  P/A: no pseudo-terminal on this machine")
    print("median processor time (seconds, user + system):")
    for kind in kinds:
        user = statistics.median(u for u, _ in runs.cpu[kind])
        system = statistics.median(s for _, s in runs.cpu[kind])
        print(f"  {labels[kind]:30} {user:.3f} + {system:.3f}")
    print("  " + load_line(loads))


def strip_rounds(runs, rounds):
    """A, T and V at every width, in rotated rounds."""
    kinds = {}
    for width in WIDTHS:
        kinds[f"A{width}"] = lambda width=width: runs.bandix(width)
        kinds[f"T{width}"] = lambda width=width: runs.cutter(width)
        kinds[f"V{width}"] = lambda width=width: runs.ideal(width)
    outputs = {}

    def check(kind, out):
        # The first output of each width is kept until the other two are
        # compared with it.
        width = kind[1:]
        if width in outputs:
            if not same_bytes(out, outputs[width][1]):
                sys.exit(f"{kind} differs from {outputs[width][0]}{width} at /W {width}")
        else:
            kept = out + "." + width
            os.rename(out, kept)
            outputs[width] = (kind[0], kept)

    times, loads = timed_rounds(rounds, kinds, check)
    for _, kept in outputs.values():
        remove(kept)
    print(f"\nagainst the number of strips ({rounds} rounds, medians in seconds):")
    print("  | /W | strips | A bandix | T cutter | V ideal | A/T (per round) | A/V (per round) |")
    print("  |---|---|---|---|---|---|---|")
    for width in WIDTHS:
        medians = [statistics.median(times[f"{name}{width}"]) for name in "ATV"]
        print(f"  | {width} | {strip_count(width)} |"
              + "".join(f" {median:.3f} |" for median in medians)
              + f" {statistics.median(ratios(times, f'A{width}', f'T{width}')):.3f} |"
              f" {statistics.median(ratios(times, f'A{width}', f'V{width}')):.3f} |")
    print("  per-round ratios in full, median (spread):")
    for width in (100, 6):
        for bottom in "TV":
            print(f"  A/{bottom} at /W {width:<3} ({strip_count(width):2} strips)"
                  f"  {spread(ratios(times, f'A{width}', f'{bottom}{width}'))}")
    counts = [strip_count(w) for w in WIDTHS]
    for name in ("A", "T", "V"):
        totals = [statistics.median(times[f"{name}{w}"]) for w in WIDTHS]
        slope, intercept = statistics.linear_regression(counts, totals)
        worst = max(abs(intercept + slope * n - t) for n, t in zip(counts, totals))
        print(f"  {name}: {intercept:.3f} s + {slope:.3f} s per strip"
              f" (farthest point {worst * 1000:.0f} ms off the line)")
    print("  " + load_line(loads))


def big_copy(text, path, size):
    """A file of the benchmark text repeated up to size bytes."""
    with open(path, "wb") as out:
        while out.tell() < size:
            with open(text, "rb") as piece:
                shutil.copyfileobj(piece, out, 1 << 20)


def size_rows(work, seed, text, no_gb, rounds):
    """A and T at /W 100 and the peak memory of A, for inputs of 10 MB, the
    benchmark's text and 1 GB."""
    sizes = [("10 MB", "ten.txt", lambda path: make_text(path, seed, size=10_000_000)),
             (f"{os.path.getsize(text) / 1e6:.0f} MB", None, None)]
    if not no_gb:
        sizes.append(("1 GB", "big.txt", lambda path: big_copy(text, path, 1 << 30)))
    print(f"\nagainst the input size (/W 100; medians in seconds, peak resident memory of A"
          f" in KiB over {PEAK_RUNS} runs, address randomization off):")
    print("  | input | bytes | rounds | A bandix | T cutter | A/T (per round) |"
          " peak memory of A (min-max) |")
    print("  |---|---|---|---|---|---|---|")
    for label, name, make in sizes:
        folder = tempfile.mkdtemp(prefix="size-", dir=work)
        path = text
        if make is not None:
            path = os.path.join(folder, name)
            make(path)
        runs = Runs(folder, path)
        # Fewer rounds for the largest input, whose runs take seconds each.
        count = rounds if os.path.getsize(path) < 1 << 29 else max(3, rounds // 3)
        times, loads = timed_rounds(count, {"A": runs.bandix, "T": runs.cutter})
        peaks = [peak_rss(PEAK_LAUNCHER, [BANDIX, "/W", "100", "/F", "a.prn", "wide.txt"],
                          cwd=folder) for _ in range(PEAK_RUNS)]
        remove(os.path.join(folder, "a.prn"))
        print(f"  | {label} | {os.path.getsize(path)} | {count} |"
              f" {statistics.median(times['A']):.3f} | {statistics.median(times['T']):.3f} |"
              f" {statistics.median(ratios(times, 'A', 'T')):.3f} |"
              f" {statistics.median(peaks):.0f} ({min(peaks)}-{max(peaks)}) |")
        shutil.rmtree(folder, ignore_errors=True)
    true_runs = [peak_rss(PEAK_LAUNCHER, ["/bin/true"], status=0) for _ in range(PEAK_RUNS)]
    print(f"  (the launcher's share is at most that of /bin/true under it: "
          f"median {statistics.median(true_runs):.0f} KiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=11,
                        help="rounds of the main comparison and of the scaling rows (at least 5)")
    parser.add_argument("--seed", type=int, default=20261231)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--no-gb", action="store_true", help="skip the 1 GB size row")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--peer", metavar="BANDIX",
                        help="another build of bandix to time in the main rounds as A0")
    parser.add_argument("--quick", action="store_true",
                        help="a check of the outputs on 20,000 lines, no size rows")
    args = parser.parse_args()
    if args.pairs < 5:
        parser.error("--pairs must be at least 5")
    if args.quick:
        args.lines = 20_000
        args.pairs = 5
    print("command: python3 bench/run.py " + " ".join(sys.argv[1:]))
    print(f"machine: {os.cpu_count()} cores, Linux {os.uname().release}")

    if not args.no_build:
        build()
    text = cached_text(args.seed, args.lines)
    work = tempfile.mkdtemp(prefix="run-", dir=DATA)
    with_pty = pty_available()
    try:
        size = os.path.getsize(text)
        print(f"input: {text}: {args.lines} lines, {size} bytes, seed {args.seed}")
        runs = Runs(work, text)
        # Warm the page cache and check the outputs before anything is timed;
        # bandix's output is the reference that the floor writes again.
        _, out = runs.bandix()
        reference = os.path.join(work, "reference.prn")
        os.rename(out, reference)
        for name, make in (("B", runs.coreutils), ("T", runs.cutter), ("V", runs.ideal),
                           ("V without AVX2", lambda: runs.ideal(plain=True))):
            _, out = make()
            if not same_bytes(out, reference):
                sys.exit(f"the output of {name} differs from bandix's")
            remove(out)
        if with_pty:
            _, out = runs.bandix(pty=True)
            if not same_bytes(out, reference):
                sys.exit("the terminal run's output differs from bandix's")
            remove(out)
        print(f"A, B, T, V and P write the same bytes ({os.path.getsize(reference)} bytes)")

        peer = os.path.abspath(args.peer) if args.peer else None
        main_rounds(runs, args.pairs, with_pty, reference, peer)
        strip_rounds(runs, args.pairs)
        if not args.quick:
            size_rows(work, args.seed, text, args.no_gb, args.pairs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
