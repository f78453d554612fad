#!/usr/bin/env python3
"""Cost at rest of the Windows program under Wine: the program from the deploy
folder of scripts/build-windows.sh, with its port open on display-sim (COM3)
and no traffic, under Xvfb with trayer; with --no-display, with no display
found (COM3 absent, the notice dismissed) and the link closed. Prints CPU seconds per wall second and
wake-ups per second (context switches of all threads) of the program and of
the Wine server, each and together, over the measured period.

  tools/bench/restbench_wine.py [--seconds 30] [--no-display] [--deploy build-windows/deploy]
                                [--baseline build-windows/bin/idlewindow.exe]
                                [--display-sim build/bin/display-sim] [--prefix DIR]

Then, for comparison, the same for a bare toolkit window with a tray icon
(tools/idlewindow, built by scripts/build-windows.sh): the floor under Wine.

As the end-to-end test does, it runs in a private mount namespace in which the
machine's serial devices are /dev/null (root needed), so the program's port
scan never reaches the console. Everything it starts is ended.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e_exchange import SHELL_TITLE, Processes, wait_until  # noqa: E402
from e2e_wine import Setup, Simulator, WineDesktop, hide_serial_devices  # noqa: E402
from run_wine_tests import Wine  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """Time on a CPU of all the process's threads. The scheduler counts it in
    nanoseconds; utime and stime count clock ticks (10 ms), too coarse for a
    process at rest: 30 s of a Wine program at rest are about ten ticks."""
    if not os.path.exists("/proc/self/schedstat"):  # a kernel without scheduler statistics
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def context_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def thread_switches(pid):
    """Context switches by thread: {(tid, name): count}."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                counts[(task, name)] = sum(int(line.split()[1]) for line in f
                                           if line.startswith(("voluntary_ctxt_switches",
                                                               "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass
    return counts


def find_process(name, prefix):
    """The process whose command line names `name` and whose environment names our prefix."""
    for pid in (int(p) for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%d/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if name.encode() in cmdline and ("WINEPREFIX=" + prefix).encode() in environ:
            return pid
    return None


def measure(image, args):
    """Prints the cost of the running `image` and the Wine server over args.seconds."""
    pids = {"program": find_process(image, args.prefix),
            "wineserver": find_process("wineserver", args.prefix)}
    if None in pids.values():
        sys.exit("could not find the processes: %s" % pids)
    before = {k: (cpu_seconds(p), context_switches(p)) for k, p in pids.items()}
    threads_before = thread_switches(pids["program"])
    start = time.monotonic()
    time.sleep(args.seconds)
    elapsed = time.monotonic() - start
    after = {k: (cpu_seconds(p), context_switches(p)) for k, p in pids.items()}
    threads_after = thread_switches(pids["program"])

    total_cpu = total_wakeups = 0.0
    for key in pids:
        cpu = (after[key][0] - before[key][0]) / elapsed
        wakeups = (after[key][1] - before[key][1]) / elapsed
        total_cpu += cpu
        total_wakeups += wakeups
        print("  %-10s %.4f CPU s/s  %6.1f wake-ups/s   (%.0f s)" % (key, cpu, wakeups, elapsed))
    print("  %-10s %.4f CPU s/s  %6.1f wake-ups/s" % ("together", total_cpu, total_wakeups))
    # Which of the program's threads wake: the port's reader, the listener,
    # the toolkit's and Wine's own threads inside the process.
    print("  the program's threads that woke:")
    for key, count in sorted(threads_after.items()):
        woke = (count - threads_before.get(key, 0)) / elapsed
        if woke > 0:
            print("    thread %-8s %-16s %6.1f wake-ups/s" % (key[0], key[1], woke))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--no-display", action="store_true",
                        help="measure with no display found: no simulator, the notice dismissed")
    parser.add_argument("--deploy", default=os.path.join(ROOT, "build-windows", "deploy"))
    parser.add_argument("--baseline", default=os.path.join(ROOT, "build-windows", "bin", "idlewindow.exe"))
    parser.add_argument("--display-sim", default=os.path.join(ROOT, "build", "bin", "display-sim"))
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build", "tests", "windows", "wineprefix"))
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--wineserver", default="/usr/lib/wine/wineserver64")
    args = parser.parse_args()
    for path in (args.deploy, args.display_sim):
        if not os.path.exists(path):
            sys.exit("%s is missing (scripts/build-windows.sh, then the Linux build)" % path)
    args.prefix = os.path.abspath(args.prefix)
    hide_serial_devices()

    processes = Processes()
    desktop = WineDesktop(processes, screen="1280x1024x24")
    work = tempfile.mkdtemp(prefix="vantor-wine-rest-")
    setup_args = argparse.Namespace(wine=args.wine, wineserver=args.wineserver, prefix=args.prefix)
    s = Setup(setup_args, processes, desktop, work)
    folder = os.path.join(s.drive, "vantor-rest")
    try:
        s.wine.stop()
        s.wine.boot()
        desktop.start()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(args.deploy, folder)
        com3 = os.path.join(args.prefix, "dosdevices", "com3")
        if args.no_display:
            if os.path.lexists(com3):
                os.remove(com3)
        else:
            s.sim = Simulator(processes, args.display_sim, work, com3)
            s.sim.start()
        program = s.start(["C:\\vantor-rest\\vantor-assistant.exe"], cwd=work)
        if args.no_display:
            notice = wait_until("the notice that no display answered", desktop.notices, timeout=120)[0]
            desktop.dismiss(notice)
        wait_until("the window", lambda: desktop.windows(name=SHELL_TITLE), timeout=120)
        if not args.no_display:
            wait_until("the probe", s.sim.probes)
        time.sleep(5.0)  # start-up work settles

        if program.poll() is not None:
            sys.exit("the program ended before the measurement")
        print("at rest under Wine (%s):" % ("no display found, the link closed" if args.no_display
                                             else "port open on display-sim, no traffic"))
        measure("vantor-assistant.exe", args)

        # The floor: a bare toolkit window with a tray icon in the same prefix
        # and desktop, measured the same way.
        if os.path.exists(args.baseline):
            Processes.stop(program)
            wait_until("the program's end", lambda: not find_process("vantor-assistant.exe", args.prefix))
            shutil.copy(args.baseline, folder)
            s.start(["C:\\vantor-rest\\" + os.path.basename(args.baseline)], cwd=work)
            wait_until("the idle window", lambda: desktop.windows(name="Idle window"), timeout=120)
            time.sleep(5.0)
            print("a bare toolkit window with a tray icon, for comparison:")
            measure(os.path.basename(args.baseline), args)
        else:
            print("(no %s: no baseline measured)" % args.baseline)
    finally:
        Wine(args.wine, args.wineserver, args.prefix).stop()
        processes.stop_all()
        if s.sim:
            s.sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
