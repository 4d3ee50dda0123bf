#!/usr/bin/env python3
"""Peak memory and start-up time of a device run, with and without CUPS queue support.

Builds bandix twice in release builds of their own, build-bench-cups/ (queue
support, libcups linked) and build-bench-no-cups/ (-DBANDIX_CUPS=OFF), and
runs each on a short file printed to PRN, with BANDIX_PRINTER naming the
character device /dev/null. In alternating rounds it measures

- the peak resident memory of one run (bench/peak_rss, address randomization
  off), and
- the wall time of a run from fork to exit, the run's start-up and ending
  being nearly all of it (a 10-line input), as the median of many runs.

    python3 bench/startup.py [--rounds N] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILDS = [
    ("with queue support", "build-bench-cups", []),
    ("without (-DBANDIX_CUPS=OFF)", "build-bench-no-cups", ["-DBANDIX_CUPS=OFF"]),
]


def build(folder, options):
    path = os.path.join(ROOT, folder)
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", path, "-DCMAKE_BUILD_TYPE=Release", "-DBANDIX_BENCH=ON"]
        + options,
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", path, "-j", "4"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(path, "bandix"), os.path.join(path, "bench", "peak_rss")


def run_once(program, folder, environment):
    result = subprocess.run(
        [program, "in.txt"],
        cwd=folder,
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    if result.returncode != 1:
        sys.exit(f"{program} exited {result.returncode}, not 1")


def peak_kib(launcher, program, folder, environment):
    result = subprocess.run(
        [launcher, program, "in.txt"],
        cwd=folder,
        env=environment,
        capture_output=True,
        text=True,
        check=False,
    )
    return int(result.stdout.split()[0])


def libraries(program):
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    return len(listed.stdout.strip().splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--runs", type=int, default=200, help="timed runs per build and round")
    arguments = parser.parse_args()

    programs = [(name, *build(folder, options)) for name, folder, options in BUILDS]
    environment = dict(os.environ, BANDIX_PRINTER="/dev/null")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "in.txt"), "w", encoding="ascii") as text:
            text.write("".join(f"line {i} of a short file\n" for i in range(10)))
        peaks = {name: [] for name, _, _ in programs}
        times = {name: [] for name, _, _ in programs}
        for _ in range(arguments.rounds):
            for name, program, launcher in programs:
                peaks[name].append(peak_kib(launcher, program, folder, environment))
                started = time.perf_counter()
                for _ in range(arguments.runs):
                    run_once(program, folder, environment)
                times[name].append((time.perf_counter() - started) / arguments.runs)

    print(f"{arguments.rounds} alternating rounds, {arguments.runs} timed runs a round")
    print("| build | shared libraries | peak memory, least / median | run time, median |")
    print("|---|---|---|---|")
    for name, program, _ in programs:
        print(
            f"| {name} | {libraries(program)} | {min(peaks[name])} / "
            f"{statistics.median(peaks[name]):.0f} KiB | "
            f"{statistics.median(times[name]) * 1000:.2f} ms |"
        )


if __name__ == "__main__":
    main()
