#!/usr/bin/env python3
"""Benchmark of bandix reading its text from a pipe against the same text from
a file.

Takes the benchmark file of bench/run.py (116 MB by default, made once from a
seed in bench/data/) and runs, in rounds whose order is rotated from one round
to the next:

  file  bandix /W 100 /F a.prn wide.txt
  pipe  cat wide.txt | bandix /W 100 /F a.prn /dev/stdin

both with no controlling terminal and standard output /dev/null. A pipe's text
is first copied into an unnamed temporary file in $TMPDIR (here the run's
folder under bench/data/, so on the same file system as the input), and then
printed from it as from a file; the pipe's time runs from the start of cat to
the end of bandix. Every run writes a new output, removed after the run outside
the timed span; the outputs of the two are checked to be byte-identical first.

It prints the medians of both, the per-round ratio pipe/file with its spread,
and the peak resident memory of bandix for each (bench/peak_rss, the text given
as /dev/fd/N of an inherited pipe for the pipe's run), which shows that the
copy keeps memory flat: it goes through the input's own 64 KiB block.

Usage: python3 bench/pipe_input.py [--pairs N] [--seed S] [--lines N] [--no-build]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  the benchmark file, the build and the helpers of bench/run.py

PEAK_RUNS = 9


def timed(argv, cwd, env, text=None):
    """Seconds from the start to bandix's end, and its exit status; with text,
    cat writes it into bandix's standard input through a pipe."""
    started = time.perf_counter()
    feeder = None
    stdin = subprocess.DEVNULL
    if text is not None:
        feeder = subprocess.Popen(["cat", text], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        stdin = feeder.stdout
    program = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    if feeder is not None:
        feeder.stdout.close()  # bandix holds the only reading end now
    status = program.wait()
    elapsed = time.perf_counter() - started
    if feeder is not None and feeder.wait() != 0:
        sys.exit("cat failed")
    return elapsed, status


def peak_from_pipe(text, argv_before, cwd, env):
    """Peak resident memory of bandix in KiB when its input is a pipe that cat
    fills, named /dev/fd/N (bench/peak_rss gives the program /dev/null as its
    standard input)."""
    reading, writing = os.pipe()
    feeder = subprocess.Popen(["cat", text], stdout=writing, stdin=subprocess.DEVNULL)
    os.close(writing)
    result = subprocess.run([run.PEAK_LAUNCHER] + argv_before + [f"/dev/fd/{reading}"],
                            check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            cwd=cwd, env=env, pass_fds=(reading,))
    os.close(reading)
    feeder.wait()
    peak, code = result.stdout.split()
    if int(code) != 1:
        sys.exit(f"bandix from a pipe ended with status {code}")
    return int(peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=11, help="rounds (at least 5)")
    parser.add_argument("--seed", type=int, default=20261231)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if args.pairs < 5:
        parser.error("--pairs must be at least 5")
    print("command: python3 bench/pipe_input.py " + " ".join(sys.argv[1:]))
    print(f"machine: {os.cpu_count()} cores, Linux {os.uname().release}")
    if not args.no_build:
        run.build()
    text = run.cached_text(args.seed, args.lines)
    work = tempfile.mkdtemp(prefix="pipe-", dir=run.DATA)
    env = dict(os.environ, TMPDIR=work)
    try:
        print(f"input: {text}: {args.lines} lines, {os.path.getsize(text)} bytes, "
              f"seed {args.seed}; the copy in {work}")
        outputs = {}
        for kind, source in (("file", None), ("pipe", text)):
            out = os.path.join(work, f"check-{kind}.prn")
            name = text if source is None else "/dev/stdin"
            _, status = timed([run.BANDIX, "/W", "100", "/F", out, name], work, env, source)
            if status != 1:
                sys.exit(f"bandix ({kind}) ended with status {status}")
            outputs[kind] = out
        if not run.same_bytes(outputs["file"], outputs["pipe"]):
            sys.exit("the output from the pipe differs from the output from the file")
        print(f"file and pipe write the same bytes ({os.path.getsize(outputs['file'])} bytes)")
        for out in outputs.values():
            run.remove(out)
        left = [name for name in os.listdir(work)]
        if left:
            sys.exit(f"the copy left files behind: {left}")

        times = {"file": [], "pipe": []}
        loads = []
        for number in range(args.pairs):
            loads.append(os.getloadavg()[0])
            for kind in run.rotated(["file", "pipe"], number):
                out = os.path.join(work, f"{kind}-{number}.prn")
                source = None if kind == "file" else text
                name = text if source is None else "/dev/stdin"
                seconds, status = timed([run.BANDIX, "/W", "100", "/F", out, name], work, env,
                                        source)
                if status != 1:
                    sys.exit(f"bandix ({kind}) ended with status {status}")
                times[kind].append(seconds)
                run.remove(out)
        print(run.load_line(loads))
        print(f"{args.pairs} rounds, order rotated; seconds, median (spread):")
        print(f"  file       {run.spread(times['file'])}")
        print(f"  pipe       {run.spread(times['pipe'])}")
        print(f"  pipe/file  {run.spread(run.ratios(times, 'pipe', 'file'))}")

        out = os.path.join(work, "peak.prn")
        file_peaks = []
        pipe_peaks = []
        for _ in range(PEAK_RUNS):
            file_peaks.append(run.peak_rss(run.PEAK_LAUNCHER,
                                           [run.BANDIX, "/W", "100", "/F", out, text], cwd=work))
            run.remove(out)
            pipe_peaks.append(peak_from_pipe(text, [run.BANDIX, "/W", "100", "/F", out], work, env))
            run.remove(out)
        print(f"peak resident memory of bandix, KiB, median of {PEAK_RUNS} runs "
              f"(min-max): file {statistics.median(file_peaks):.0f} "
              f"({min(file_peaks)}-{max(file_peaks)}), pipe {statistics.median(pipe_peaks):.0f} "
              f"({min(pipe_peaks)}-{max(pipe_peaks)})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
