#!/usr/bin/env python3
"""One patch run with the timeline of its jobs.

    timeline.py PROGRAM_DIR INPUT OUTPUT

Runs PROGRAM_DIR/quorvex patch INPUT OUTPUT, watches its standard output log
(PROGRAM_DIR/logs/stdout.txt) and stamps every top-level step of the run the
moment it shows there (the program's standard output made unbuffered with
stdbuf: progress lines end in a bare carriage return, so a buffered log, even
a line-buffered one, would show a step only when a later line or the end of
the run flushes it): the start-up, the time to the checks' end, then each
job's share; the last job's step comes after the wait for the copy made
behind the jobs, whose stage opening ends the last job. Ends with the whole
run's wall time and its peak memory. The log is looked at every few
milliseconds, so the stamps are that coarse; writing it unbuffered costs the
run a little, which is why the benchmark's rounds do not use this run.
"""
import os
import re
import resource
import subprocess
import sys
import time

# The job that ends at each top-level step (the patch run's pipeline).
STEPS = {
    0: "start-up (the archive unpacked)",
    1: "checks, output opened",
    2: "executable",
    3: "battle data",
    4: "zone animations",
    5: "skits",
    6: "miscellaneous files",
    7: "map scripts",
    8: "movies",
    9: "world map",
    10: "root container",
}
LAST_JOB_STEP = 9  # the step the stage is at while the last job runs
STEP = re.compile(rb"Parcheando juego: \((\d+)/10\)")


def main():
    program_dir, source, destination = sys.argv[1:4]
    log = os.path.join(program_dir, "logs", "stdout.txt")
    # An earlier run's log would be read as this run's steps until the
    # program truncates it.
    if os.path.exists(log):
        os.remove(log)
    start = time.monotonic()
    child = subprocess.Popen(["stdbuf", "-o0", os.path.join(program_dir, "quorvex"), "patch", source, destination],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=program_dir)
    seen = {}
    waited = None
    offset = 0
    pending = b""

    def read_new():
        nonlocal offset, pending, waited
        try:
            with open(log, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return
        offset += len(data)
        now = time.monotonic() - start
        pending += data
        # The log's first line comes once the embedded archive is unpacked.
        if pending:
            seen.setdefault(0, now)
        # Only a copy stage opened after the last job's start is the wait.
        after = 0
        for match in STEP.finditer(pending):
            step = int(match.group(1))
            if step == LAST_JOB_STEP and step not in seen:
                after = match.end()
            seen.setdefault(step, now)
        if waited is None and LAST_JOB_STEP in seen and b"Duplicando iso" in pending[after:]:
            waited = now
        pending = pending[-200:]

    while child.poll() is None:
        read_new()
        time.sleep(0.005)
    read_new()
    end = time.monotonic() - start
    if child.returncode != 0:
        print(f"the run failed ({child.returncode})", file=sys.stderr)
        sys.exit(1)
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    previous = 0.0

    def line(at, what):
        nonlocal previous
        print(f"  {at:7.2f} s  +{at - previous:6.2f} s  {what}")
        previous = at

    for step in sorted(seen):
        if step == 10 and waited is not None:
            line(waited, STEPS[10])
            line(seen[10], "the wait for the copy made behind the jobs")
        else:
            line(seen[step], STEPS.get(step, step))
    line(end, "the end" + ("" if waited is not None else " (no copy to wait for)"))
    print(f"  whole run {end:.2f} s, peak memory {peak_kib / 1024:.1f} MiB")


main()
