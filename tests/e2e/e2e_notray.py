#!/usr/bin/env python3
"""A desktop without a notification area: the real program under Xvfb with no
tray host, driven with xdotool, against the display simulator.

  first start shows the window -> Cancel hides it -> a second start brings
  the first instance's window back and ends with status 0, without a notice ->
  the first instance still serves the display's requests -> --status answers
  for it.

Exit status 77 means a tool is missing.
"""

import os
import subprocess
import sys

from e2e_exchange import (Program, Simulator, check, click_cancel, run_on_desktop, shell_window,
                          wait_exit, wait_until)


def run(args, folder, processes, desktop):
    desktop.start()
    program = Program(processes, desktop, args.program, folder)
    program.add_menu_entry("Marker")
    program.write_settings("[AppName]\napp0=Marker\n")
    sim = Simulator(processes, args.display_sim, folder)
    sim.start()

    # 1. The first start shows the window; Cancel hides it, and nothing else could bring it back.
    first = program.start("first")
    window = wait_until("the window of the first start",
                        lambda: first.poll() is not None or shell_window(desktop, first.pid))
    check(first.poll() is None, "the first start ended (see first.out)")
    click_cancel(desktop, window)
    wait_until("Cancel to hide the window", lambda: not shell_window(desktop, first.pid))
    print("first start: window shown, hidden by Cancel; no notification area")

    # 2. A second start brings it back and ends with status 0, without a notice.
    for round in (1, 2):
        second = program.start("second-%d" % round)
        status = wait_exit(second, "the second start")
        check(status == 0, "the second start ended with status %d" % status)
        check(not desktop.windows(pid=second.pid), "the second start showed a window of its own")
        window = wait_until("the first instance's window", lambda: shell_window(desktop, first.pid))
        check(first.poll() is None, "the first instance ended")
        print("second start %d: status 0, the first instance's window is visible again" % round)
        click_cancel(desktop, window)
        wait_until("Cancel to hide the window", lambda: not shell_window(desktop, first.pid))

    # 3. The first instance still serves the display.
    sim.request("Marker")
    wait_until("the requested program to start", lambda: os.path.exists(program.marker("Marker")))
    print("the first instance started Marker on the display's request")

    # 4. --status answers for it.
    result = subprocess.run([program.binary, "--status"], env=program.env(), capture_output=True, text=True,
                            timeout=30)
    device = os.path.realpath(os.path.join(folder, "ports", "COM1"))
    check(result.returncode == 0 and result.stdout == "COM1 connected (%s)\n" % device,
          "--status: %d %r" % (result.returncode, result.stdout))
    print("--status: %s" % result.stdout.strip())


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__, tray=False))
