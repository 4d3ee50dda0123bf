#!/usr/bin/env python3
"""Start-up time and peak memory of a file run: the default build against one
without CUPS queue support.

Builds bandix twice in release builds of their own: build-bench-cups/, the
default configuration (queue support wherever libcups's development files
are found), and build-bench-no-cups/ (-DBANDIX_CUPS=OFF). Each prints a
one-line file with /F to a file, a run whose start-up and ending are nearly
all of it, with standard input /dev/null, standard output and error
/dev/null and no controlling terminal. In every round each build runs RUNS
times, the builds taking turns run by run in an order rotated from one run
to the next; a run is timed from its spawn to its exit, and the output it
wrote is removed after it, outside the timed span. Each round then measures
the peak resident memory of one run of each (bench/peak_rss, address
randomization off).

It prints, for each build, its shared libraries, its peak memory, the median
of the rounds' median run times, and the per-round ratio of its median to
that of the build without queue support, with the spread of the rounds.

With --peer, another build of bandix (one that loads libcups only when a
queue is used, say) takes its turn in the same rounds, and the ratios of the
default build to it are printed too.

    python3 bench/startup.py [--rounds N] [--runs N] [--peer BANDIX] [--no-build]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  the spread and rotation helpers of bench/run.py

ROOT = run.ROOT
DEFAULT = "default build"
NO_CUPS = "-DBANDIX_CUPS=OFF"
PEER = "peer"
BUILDS = [(DEFAULT, "build-bench-cups", []),
          (NO_CUPS, "build-bench-no-cups", ["-DBANDIX_CUPS=OFF"])]
OUTPUT = "out.prn"


def build(folder, options):
    """Builds bandix and the benchmark's helpers in folder; returns the
    program and whether the configuration said it has queue support."""
    path = os.path.join(ROOT, folder)
    configured = subprocess.run(
        ["cmake", "-S", ROOT, "-B", path, "-DCMAKE_BUILD_TYPE=Release", "-DBANDIX_BENCH=ON",
         "-DBANDIX_TESTS=OFF"] + options,
        check=True, capture_output=True, text=True)
    subprocess.run(["cmake", "--build", path, "-j", "4"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(path, "bandix"), "CUPS queues: yes" in configured.stdout


def timed_run(program, folder):
    """Seconds from the spawn of one run to its exit; its output is removed
    afterwards, outside the span. The run starts in this process's folder,
    which is folder (names that begin with a slash would be read as switches)."""
    argv = [program, "/F", OUTPUT, "in.txt"]
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_DUP2, 1, 2)]
    started = time.perf_counter()
    pid = os.posix_spawn(program, argv, os.environ, file_actions=actions, setsid=True)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - started
    code = os.waitstatus_to_exitcode(status)
    if code != 1:
        sys.exit(f"{program} exited {code}, not 1")
    os.remove(os.path.join(folder, OUTPUT))
    return elapsed


def libraries(program):
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    return len(listed.stdout.strip().splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--runs", type=int, default=300, help="timed runs per build and round")
    parser.add_argument("--peer", metavar="BANDIX",
                        help="another build of bandix to run in the same rounds")
    parser.add_argument("--no-build", action="store_true",
                        help="use the builds that build-bench-cups/ and build-bench-no-cups/ hold")
    arguments = parser.parse_args()
    if arguments.rounds < 1 or arguments.runs < 1:
        parser.error("--rounds and --runs must be at least 1")
    print("command: python3 bench/startup.py " + " ".join(sys.argv[1:]))
    print(f"machine: {os.cpu_count()} cores, Linux {os.uname().release}")

    programs = {}
    for name, folder, options in BUILDS:
        if arguments.no_build:
            programs[name] = os.path.join(ROOT, folder, "bandix")
            continue
        programs[name], queues = build(folder, options)
        print(f"{name} ({folder}/): CUPS queues {'yes' if queues else 'no'}")
        if name == DEFAULT and not queues:
            print("  (libcups's development files were not found: this default build has no"
                  " queue support, so it cannot show what queue support costs)")
    if arguments.peer:
        programs[PEER] = os.path.abspath(arguments.peer)
    launcher = os.path.join(ROOT, "build-bench-no-cups", "bench", "peak_rss")
    names = list(programs)

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "in.txt"), "w", encoding="ascii") as text:
            text.write("a line of a short file\n")
        medians = {name: [] for name in names}
        peaks = {name: [] for name in names}
        loads = []
        os.chdir(folder)
        for _ in range(arguments.rounds):
            loads.append(os.getloadavg()[0])
            times = {name: [] for name in names}
            for number in range(arguments.runs):
                for name in run.rotated(names, number):
                    times[name].append(timed_run(programs[name], folder))
            for name in names:
                medians[name].append(statistics.median(times[name]))
                peaks[name].append(run.peak_rss(launcher, [programs[name], "/F", OUTPUT, "in.txt"],
                                                cwd=folder))
                os.remove(os.path.join(folder, OUTPUT))
        true_peaks = [run.peak_rss(launcher, ["/bin/true"], status=0) for _ in range(5)]
        os.chdir(ROOT)

    print(f"\na one-line file printed with /F to a file: {arguments.rounds} rounds of"
          f" {arguments.runs} runs of each build, taking turns run by run")
    print("| build | shared libraries | peak memory, least / median |"
          " run time, median of the rounds | per round, against -DBANDIX_CUPS=OFF |")
    print("|---|---|---|---|---|")
    for name in names:
        against = ("" if name == NO_CUPS else
                   f"{statistics.median(run.ratios(medians, name, NO_CUPS)):.3f}")
        print(f"| {name} | {libraries(programs[name])} | {min(peaks[name])} /"
              f" {statistics.median(peaks[name]):.0f} KiB |"
              f" {statistics.median(medians[name]) * 1000:.3f} ms | {against} |")
    print("per-round ratios of the median run times, median (spread):")
    pairs = [(DEFAULT, NO_CUPS)]
    if PEER in programs:
        pairs += [(PEER, NO_CUPS), (DEFAULT, PEER)]
    for top, bottom in pairs:
        print(f"  {top} / {bottom}: {run.spread(run.ratios(medians, top, bottom))}")
    print(f"(the launcher's share of a peak is at most that of /bin/true under it:"
          f" {statistics.median(true_peaks):.0f} KiB)")
    print(run.load_line(loads))


if __name__ == "__main__":
    main()
