#!/usr/bin/env python3
"""PRN through Wine's print spooler into raw queues of a private cupsd.

spooler.py WINDOWS-PROGRAM SCRATCH-FOLDER EMULATOR...

cupsd runs from a folder of the test's own (its socket there, never the
system's print server), with two raw queues, "printer" the default and
"second", whose backend appends each job's bytes to a file. bandix.exe runs
with CUPS_SERVER naming that socket, so Wine's spooler finds those queues.
Each case waits until the queue's file holds the bytes it expects (a job
reaches the backend a moment after the run ends) and then compares them
byte for byte. cupsd is stopped by its pid.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

TIMEOUT = 30
BACKEND = """#!/bin/sh
[ $# -eq 0 ] && exit 0
out=${DEVICE_URI#testjob:}
cat "${6:-/dev/stdin}" >>"$out"
"""
TEXT = b"short\n" + b"x" * 90 + b"\ndos\r\nline\x1a after the end\n"
RESET = b"\x1b\x40\x07"


def start_cupsd(root):
    shutil.rmtree(root, ignore_errors=True)
    for sub in ["spool", "tmp", "cache", "state", "log", "received", "bin/backend"]:
        os.makedirs(os.path.join(root, sub))
    os.symlink("/usr/lib/cups/daemon", os.path.join(root, "bin/daemon"))
    backend = os.path.join(root, "bin/backend/testjob")
    with open(backend, "w", encoding="ascii") as f:
        f.write(BACKEND)
    os.chmod(backend, 0o700)
    socket = os.path.join(root, "cups.sock")
    with open(os.path.join(root, "cupsd.conf"), "w", encoding="ascii") as f:
        f.write(f"LogLevel warn\nListen {socket}\nBrowsing No\nBrowseLocalProtocols none\n"
                "DefaultAuthType None\nWebInterface No\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  JobPrivateValues none\n  <Limit All>\n"
                "    Order deny,allow\n  </Limit>\n</Policy>\n")
    with open(os.path.join(root, "cups-files.conf"), "w", encoding="ascii") as f:
        f.write(f"ServerRoot {root}\nRequestRoot {root}/spool\nTempDir {root}/tmp\n"
                f"CacheDir {root}/cache\nStateDir {root}/state\nServerBin {root}/bin\n"
                f"AccessLog {root}/log/access_log\nErrorLog {root}/log/error_log\n"
                f"PageLog {root}/log/page_log\nFileDevice No\n")
    printers = ""
    for name, tag in [("printer", "DefaultPrinter"), ("second", "Printer")]:
        received = os.path.join(root, "received", name)
        open(received, "wb").close()
        printers += (f"<{tag} {name}>\nDeviceURI testjob:{received}\nState Idle\n"
                     f"Accepting Yes\n</{tag}>\n")
    with open(os.path.join(root, "printers.conf"), "w", encoding="ascii") as f:
        f.write(printers)
    log = open(os.path.join(root, "log", "cupsd.out"), "wb")
    server = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", os.path.join(root, "cupsd.conf"),
                               "-s", os.path.join(root, "cups-files.conf")],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError("cupsd ended at once")
        answer = subprocess.run(["lpstat", "-h", socket, "-d"], capture_output=True, text=True,
                                check=False)
        if "printer" in answer.stdout:
            return server, socket
        time.sleep(0.05)
    server.kill()
    raise RuntimeError("cupsd did not answer in time")


def received(root, queue):
    with open(os.path.join(root, "received", queue), "rb") as f:
        return f.read()


def wait_for_bytes(root, queue, expected):
    """The queue's bytes once they are as long as expected, or at the timeout."""
    deadline = time.monotonic() + TIMEOUT
    got = received(root, queue)
    while len(got) < len(expected) and time.monotonic() < deadline:
        time.sleep(0.05)
        got = received(root, queue)
    return got


def main():
    program, scratch, emulator = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    root = os.path.join(scratch, "cupsd")
    work = os.path.join(scratch, "runs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "in.txt"), "wb") as f:
        f.write(TEXT)
    server, socket = start_cupsd(root)
    faults = []

    def run(args, printer=None):
        env = dict(os.environ, CUPS_SERVER=socket)
        env.pop("BANDIX_PRINTER", None)
        if printer is not None:
            env["BANDIX_PRINTER"] = printer
        done = subprocess.run(emulator + [program] + args, cwd=work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                              check=False)
        return done.returncode, done.stdout, done.stderr

    def check(name, condition, detail):
        print(f"{name}: {'passed' if condition else 'FAILED: ' + detail}")
        if not condition:
            faults.append(name)

    try:
        status, out, err = run(["/F", "out.prn", "in.txt"])
        with open(os.path.join(work, "out.prn"), "rb") as f:
            as_file = f.read()
        check("FileForComparison", status == 1 and len(as_file) > 0, f"{status} {out!r} {err!r}")

        status, out, err = run(["in.txt"])
        got = wait_for_bytes(root, "printer", as_file)
        check("PrnIsTheDefaultPrinter", status == 1 and got == as_file,
              f"status {status}, {out!r} {err!r}, queue got {got!r}")

        status, out, err = run(["/f", "prn", "/W", "40", "in.txt"])
        status_file, _, _ = run(["/F", "out40.prn", "/W", "40", "in.txt"])
        with open(os.path.join(work, "out40.prn"), "rb") as f:
            as_file_40 = f.read()
        got = wait_for_bytes(root, "printer", as_file + as_file_40)
        check("SwitchFPrnWithWidth", status == 1 and got == as_file + as_file_40,
              f"status {status}, {out!r} {err!r}, queue got {got!r}")

        status, out, err = run(["in.txt"], printer="second")
        got = wait_for_bytes(root, "second", as_file)
        check("BandixPrinterNamesAnother", status == 1 and got == as_file,
              f"status {status}, {out!r} {err!r}, queue got {got!r}")

        status, out, err = run(["in.txt"], printer="nosuch")
        check("MissingPrinterIsRefused",
              status == 0 and out.endswith(b"Invalid output file PRN. BANDIX/? for help.")
              and err.startswith(b"bandix: nosuch: "), f"status {status}, {out!r} {err!r}")

        status, out, err = run(["/T"])
        got = wait_for_bytes(root, "printer", as_file + as_file_40 + RESET)
        # Wine's spooler lists no jobs, so the cancel that follows the reset
        # says it found none.
        check("ResetIsAJobOfItsOwn",
              status == 1 and got == as_file + as_file_40 + RESET
              and out.endswith(b"Reseting printer, clearing print buffer.\n")
              and err == b"bandix: printer: the spooler lists no jobs, so none was cancelled\n",
              f"status {status}, {out!r} {err!r}, queue got {got[-10:]!r}")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
    print(f"spooler under Wine: {6 - len(faults)} passed, {len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
