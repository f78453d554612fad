#!/usr/bin/env python3
"""A display PC nobody attends, end to end: the real program under Xvfb with a
tray host (trayer), against the display simulator, and nobody touches
anything.

  the display's port is there from the start (the module's own UART) and the
  display was found on it before (setting.ini's [Port] LastFound), but its
  controller answers only 20 s after the program started -> the notice that
  no display answered shows, and behind it the tray icon is there and
  --status says "no display" -> the last-found port is probed again by itself
  and the display is found, the notice closes by itself, and a request from
  the display is served -> a second serial device on another port, silent
  from the start, got no probe after the first search.

Exit status 77 means a tool is missing.
"""

import os
import sys
import time

from e2e_exchange import Port, Program, check, run_on_desktop, status, tray_icon, wait_until

# The display's controller starts answering this long after it (and the program) started.
AWAKE_AFTER_S = 20
# The retries come 5, 10, 20 and 40 s after the failed search: the display is
# found by the 40 s one at the latest.
FOUND_WITHIN_S = 90


def run(args, folder, processes, desktop):
    desktop.start()
    program = Program(processes, desktop, args.program, folder)
    program.add_menu_entry("Marker")

    display = Port(processes, args.display_sim, folder, "display", 3,
                   "--silent-for", str(AWAKE_AFTER_S * 1000)).start()
    other = Port(processes, args.display_sim, folder, "other", 5, "--no-answer").start()
    device = os.path.realpath(os.path.join(folder, "ports", "COM3"))
    program.write_settings("[AppName]\napp0=Marker\n[Port]\nLastFound=COM3\nLastFoundDevice=%s\n" % device)

    started = time.monotonic()
    first = program.start("first")

    # 1. No answer yet: the notice, and the program working behind it.
    wait_until("the notice that no display answered", lambda: desktop.notices(first.pid), timeout=60)
    tray_icon(desktop, first.pid)
    check(desktop.notices(first.pid), "the notice closed before the display answered")
    code, line, _ = status(program)
    check((code, line) == (1, "no display"), "--status behind the notice: %d %r" % (code, line))
    check(len(display.probes()) == 1 and len(other.probes()) == 1,
          "the first search probed COM3 %d and COM5 %d times" % (len(display.probes()), len(other.probes())))
    print("no answer at start: the notice shows, the tray icon is there behind it, --status: no display")

    # 2. The display answers: found by a retry of the last-found port alone.
    wait_until("--status to say connected",
               lambda: status(program)[:2] == (0, "COM3 connected (%s)" % device), timeout=FOUND_WITHIN_S)
    found_after = time.monotonic() - started
    check(found_after > AWAKE_AFTER_S, "found after %.1f s, before the display answered" % found_after)
    wait_until("the notice to close by itself", lambda: not desktop.notices(first.pid), timeout=10)
    display.request("Marker")
    wait_until("the requested program to start", lambda: os.path.exists(program.marker("Marker")))
    print("the display found %.1f s after the start, with %d probes of COM3; the notice closed by itself; "
          "Marker started on request" % (found_after, len(display.probes())))

    # 3. The other device was probed by the first search only.
    check(len(other.probes()) == 1, "COM5 got %d probes" % len(other.probes()))
    check(first.poll() is None, "the program ended (see first.out)")
    print("COM5, silent from the start, got no probe after the first search")


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__))
