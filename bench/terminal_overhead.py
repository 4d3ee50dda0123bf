#!/usr/bin/env python3
"""What watching the keyboard costs: bandix run side by side with and without
a controlling terminal.

Makes a file of short-ish rows from a seed (or takes one), then runs
`bandix /F <tmp>/out.prn // FILE` in pairs, alternating which of the two goes
first, each run writing a new file (removed after it, outside the timing):
  - no terminal: a session of its own (setsid), standard input /dev/null;
  - terminal: a fresh pseudo-terminal as its controlling terminal, bandix in
    its foreground process group, nobody typing.
Prints the median wall-clock and CPU times of each and their ratio.

    python3 bench/terminal_overhead.py [--bandix build/bandix] [--rows 1000000]
        [--seed 1] [--pairs 7] [--file PATH]
"""

import argparse
import hashlib
import os
import random
import statistics
import sys
import tempfile

from run import run_process  # the benchmark's runner, beside this script

HERE = os.path.dirname(os.path.abspath(__file__))


def make_input(path, rows, seed):
    """rows lines of 10 to 120 printable characters: most fit in one strip,
    some need a second."""
    rng = random.Random(seed)
    alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:-"
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for _ in range(rows):
            length = rng.randint(10, 120)
            f.write("".join(rng.choice(alphabet) for _ in range(length)))
            f.write("\n")


def run_kind(argv, cwd, pty):
    """One run; returns (wall seconds, cpu seconds, status, console)."""
    wall, status, usage, console = run_process(argv, cwd, pty=pty)
    return wall, usage.ru_utime + usage.ru_stime, status, console


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bandix", default=os.path.join(HERE, "..", "build", "bandix"))
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--file", help="input file to use instead of a generated one")
    args = parser.parse_args()
    if args.pairs < 5:
        parser.error("at least 5 pairs")
    bandix = os.path.abspath(args.bandix)
    if not os.access(bandix, os.X_OK):
        sys.exit(f"no program at {bandix}: build it first (cmake --workflow --preset default)")

    with tempfile.TemporaryDirectory(prefix="bandix-bench-") as tmp:
        source = os.path.abspath(args.file) if args.file else os.path.join(tmp, "input.txt")
        if not args.file:
            make_input(source, args.rows, args.seed)
        out = os.path.join(tmp, "out.prn")
        # "//" ends the switches, so an absolute input path is not read as one.
        argv = [bandix, "/F", out, "//", source]
        kinds = {"no terminal": False, "terminal": True}
        times = {k: [] for k in kinds}
        cpu = {k: [] for k in kinds}
        digests = {}
        output_size = 0
        for pair in range(args.pairs):
            order = list(kinds) if pair % 2 == 0 else list(reversed(kinds))
            for kind in order:
                # Every run writes a new file: truncating the last one would
                # add ext4's flush of the whole file at the close to the run.
                wall, used, status, console = run_kind(argv, tmp, pty=kinds[kind])
                if status != 1:
                    sys.exit(f"{kind}: bandix ended with status {status} {console!r}")
                if kind == "terminal" and b"finished." not in console:
                    sys.exit(f"terminal: unexpected console {console!r}")
                digests.setdefault(kind, digest(out))
                output_size = os.path.getsize(out)
                os.remove(out)
                times[kind].append(wall)
                cpu[kind].append(used)
        if len(set(digests.values())) != 1:
            sys.exit("the two kinds of run wrote different output")

        size = os.path.getsize(source)
        print(f"input: {source if args.file else f'{args.rows} rows, seed {args.seed}'}"
              f" ({size} bytes), {args.pairs} pairs, output {output_size} bytes")
        for kind in kinds:
            print(f"{kind:12} median wall {statistics.median(times[kind]):.3f} s"
                  f"  cpu {statistics.median(cpu[kind]):.3f} s"
                  f"  (wall runs: {' '.join(f'{t:.3f}' for t in times[kind])})")
        ratio = statistics.median(times["terminal"]) / statistics.median(times["no terminal"])
        cpu_ratio = statistics.median(cpu["terminal"]) / statistics.median(cpu["no terminal"])
        print(f"ratio terminal / no terminal: wall {ratio:.3f}, cpu {cpu_ratio:.3f}")


if __name__ == "__main__":
    main()
