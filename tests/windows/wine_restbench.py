#!/usr/bin/env python3
"""Prints what a port reader costs at rest under Wine: backends_test.exe runs
its reader on a silent COM3 (a pseudo-terminal held here) and this script
samples the program and the Wine server from /proc for the given time.

  wine_restbench.py --exe backends_test.exe --wine ... --wineserver ... --work DIR [--seconds N]

Figures, per wall second and for both processes together: CPU seconds (the
time on a CPU of every thread, in nanoseconds from /proc/PID/task/*/schedstat)
and wake-ups (voluntary + involuntary context switches summed
over their threads). A benchmark, not a test: it prints, it does not judge."""

import argparse
import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_wine_tests import Failure, Peer, Wine, run_main, server_pid  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bench"))
from restbench_wine import context_switches as wakeups, cpu_seconds  # noqa: E402


def sample(pids):
    return sum(cpu_seconds(p) for p in pids), sum(wakeups(p) for p in pids)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()

    wine = Wine(args.wine, args.wineserver, os.path.join(args.work, "wineprefix"))
    wine.boot()
    com3 = Peer(wine.prefix, 3)
    process = None
    try:
        process = wine.start([args.exe, "rest", str(args.seconds + 10)])
        output = b""
        deadline = time.monotonic() + 60
        while b"resting" not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], 1)
            if ready:
                output += os.read(process.stdout.fileno(), 4096)
        if b"resting" not in output:
            raise Failure("the reader did not start: %s" % output.decode(errors="replace"))
        time.sleep(3)  # start-up of the Wine process itself is not rest
        pids = [process.pid, server_pid(wine.prefix)]
        if pids[1] is None:
            raise Failure("no wineserver found for the prefix")
        before = [sample([p]) for p in pids]
        start = time.monotonic()
        time.sleep(args.seconds)
        after = [sample([p]) for p in pids]
        wall = time.monotonic() - start
        cpu = [(a[0] - b[0]) / wall for a, b in zip(after, before)]
        wake = [(a[1] - b[1]) / wall for a, b in zip(after, before)]
        print("reader at rest under Wine, %.1f s:" % wall)
        print("  CPU        %.5f s per s   (program %.5f, wineserver %.5f)" % (sum(cpu), cpu[0], cpu[1]))
        print("  wake-ups   %.1f per s      (program %.1f, wineserver %.1f)" % (sum(wake), wake[0], wake[1]))
        output += process.communicate(timeout=60)[0]
        print(output.decode(errors="replace").replace("\r\n", "\n").rstrip())
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        wine.stop()
        com3.close()


if __name__ == "__main__":
    run_main(main)
