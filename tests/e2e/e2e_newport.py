#!/usr/bin/env python3
"""A port that appears while no display is found, end to end: the real program
under Xvfb with a tray host (trayer), against the display simulator.

  started with a silent COM1 only -> "no display", the notice dismissed ->
  the display's port appears (COM3, as a USB adapter plugged in) -> it is
  probed and found without any action -> --status "COM3 connected", a request
  is served -> COM1, there at start, got no probe but the bring-up's; a port
  that appears once the display is found is not probed.

Exit status 77 means a tool is missing.
"""

import os
import sys
import time

from e2e_exchange import Port, Program, check, dismiss_notice, run_on_desktop, status, wait_until


def run(args, folder, processes, desktop):
    desktop.start()
    program = Program(processes, desktop, args.program, folder)
    program.add_menu_entry("Marker")
    program.write_settings("[AppName]\napp0=Marker\n")
    silent = Port(processes, args.display_sim, folder, "silent", 1, "--no-answer").start()

    # 1. No display at start.
    first = program.start("first")
    dismiss_notice(desktop, first.pid, "the notice that no display answered")
    check(first.poll() is None, "the program ended (see first.out)")
    check(len(silent.probes()) == 1, "the bring-up probed COM1 %d times" % len(silent.probes()))
    print("start: COM1 probed once, no display")

    # 2. The display's port appears: found with no action.
    display = Port(processes, args.display_sim, folder, "display", 3).start()
    device = os.path.realpath(os.path.join(folder, "ports", "COM3"))
    wait_until("--status to say connected",
               lambda: status(program)[:2] == (0, "COM3 connected (%s)" % device), timeout=30)
    check(len(display.probes()) == 1, "the new port was probed %d times" % len(display.probes()))
    display.request("Marker")
    wait_until("the requested program to start", lambda: os.path.exists(program.marker("Marker")))
    with open(os.path.join(folder, "first.out"), errors="replace") as out:
        log = out.read()
    check("Display search for a new port (COM3): display found on COM3" in log,
          "the probe of the new port is not on the program's output:\n" + log[-2000:])
    print("COM3 appeared: probed once, found; Marker started on request")

    # 3. COM1 was there at start: the peer counted one probe, the bring-up's.
    #    A port that appears now the display is found is left alone.
    late = Port(processes, args.display_sim, folder, "late", 4).start()
    time.sleep(3.0)
    check(len(silent.probes()) == 1, "COM1 got %d probes" % len(silent.probes()))
    check(not late.probes(), "a port that appeared after the display was found was probed")
    check(status(program)[:2] == (0, "COM3 connected (%s)" % device), "the link moved off COM3")
    print("COM1 got no further probe; COM4, added with the display found, none")


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__))
