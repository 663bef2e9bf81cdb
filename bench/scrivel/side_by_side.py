#!/usr/bin/env python3
"""Runs commands side by side and reports what each one cost.

    side_by_side.py time RUNS OUT.json NAME=COMMAND...
        runs every command RUNS times, the commands taking turns (so that a
        change in the machine's load falls on all of them alike), standard
        output to /dev/null; records for each the least CPU time (user plus
        system, which other work on a shared machine disturbs far less than
        the time on the clock), the least time on the clock and the largest
        peak resident memory.  A command NAME may carry a preparation run
        before each of its runs, untimed: NAME=PREPARE;;COMMAND.

    side_by_side.py instructions OUT.json NAME=COMMAND...
        counts the instructions each command executes under callgrind (the
        same count whatever the load), all commands at once.

A command that fails stops the run with its standard error.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time


def run_once(argv):
    """CPU seconds, clock seconds and peak resident KiB of one run."""
    err = tempfile.TemporaryFile()
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=err)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        err.seek(0)
        sys.exit(f"side_by_side: {shlex.join(argv)} failed ({proc.returncode}): {err.read().decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss


def parse(specs):
    out = []
    for spec in specs:
        name, _, command = spec.partition("=")
        prepare, _, command = command.rpartition(";;")
        out.append((name, shlex.split(prepare), shlex.split(command)))
    return out


def timed(runs, specs):
    results = {name: {"cpu": float("inf"), "wall": float("inf"), "rss_kib": 0} for name, _, _ in specs}
    for _ in range(runs):
        for name, prepare, command in specs:
            if prepare:
                subprocess.run(prepare, check=True)
            cpu, wall, rss = run_once(command)
            r = results[name]
            r["cpu"], r["wall"], r["rss_kib"] = min(r["cpu"], cpu), min(r["wall"], wall), max(r["rss_kib"], rss)
    return results


def instructions(specs):
    tmp = tempfile.mkdtemp()
    procs = {}
    for k, (name, _, command) in enumerate(specs):
        out = os.path.join(tmp, f"cg{k}.out")
        argv = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command
        procs[name] = (subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), out)
    results = {}
    for name, (proc, out) in procs.items():
        _, err = proc.communicate()
        if proc.returncode != 0:
            sys.exit(f"side_by_side: callgrind of {name} failed: {err.decode(errors='replace')}")
        with open(out) as f:
            total = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
        os.remove(out)
        results[name] = {"instructions": int(total.group(1))}
    os.rmdir(tmp)
    return results


def main(argv):
    if len(argv) >= 4 and argv[1] == "time":
        results = timed(int(argv[2]), parse(argv[4:]))
        path = argv[3]
    elif len(argv) >= 3 and argv[1] == "instructions":
        results = instructions(parse(argv[3:]))
        path = argv[2]
    else:
        sys.exit(__doc__)
    with open(path, "w") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main(sys.argv)
