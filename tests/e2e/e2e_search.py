#!/usr/bin/env python3
"""Searching for the display again from the tray menu, end to end: the real
program under Xvfb with a tray host (trayer), driven with xdotool, against the
display simulator.

  started while the display is off (its controller silent on COM3, two other
  silent ports on COM1 and COM2), on a PC where it was never found ->
  "no display", the notice dismissed -> the display's controller wakes, on
  COM3, a port that was there at start: with no port where the display was
  last found, nothing probes it by itself -> "Search for the display" from
  the tray menu's Port Setting -> while the search runs --status says so at
  once, and so does the status file beside the program, and a second start
  is answered as fast as at rest -> --status and the status file "COM3
  connected" -> a request from the display is served.

Exit status 77 means a tool is missing.
"""

import os
import sys
import time

from e2e_exchange import (Port, Program, check, click_cancel, dismiss_notice, run_on_desktop, shell_window,
                          status, tray_icon, wait_exit, wait_until)

SEARCHING = "searching for the display"
# How long the channel waits for a busy instance: a start answered later than
# this was not answered at all.
ANSWER_TIMEOUT_S = 2.0


def status_file(program):
    """The running instance's status file beside the program, as another account reads it."""
    with open(os.path.join(program.app_dir, "ops_status.txt"), encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def second_start(program, desktop, tag, first):
    """A second start: seconds until it ends with 0, having brought the first
    instance's window back (a notice would keep it waiting); the window is
    hidden again with Cancel."""
    start = time.monotonic()
    second = program.start(tag)
    status_code = wait_exit(second, "the second start (a notice keeps it waiting)")
    took = time.monotonic() - start
    check(status_code == 0, "the second start ended with status %d" % status_code)
    window = wait_until("the first instance's window", lambda: shell_window(desktop, first.pid))
    click_cancel(desktop, window)
    wait_until("Cancel to hide the window", lambda: not shell_window(desktop, first.pid))
    return took


def choose_search_from_tray(desktop, pid):
    """Right click on the tray icon, then Port Setting > Search for the display
    with the keyboard (the menu holds the keyboard while it is open): Language,
    Port Setting, a separator and Exit; in Port Setting COM1, COM2, a separator
    and the search, the last entry."""
    ix, iy, iwidth, iheight = desktop.geometry(tray_icon(desktop, pid))
    known = set(desktop.windows(pid=pid))
    desktop.click(ix + iwidth // 2, iy + iheight // 2, button=3)
    wait_until("the tray menu", lambda: [w for w in desktop.windows(pid=pid) if w not in known])
    time.sleep(0.3)
    for key in ("Down", "Down", "Right"):
        desktop.xdotool("key", key)
        time.sleep(0.2)
    desktop.xdotool("key", "Up")  # from the first entry round to the last
    time.sleep(0.2)
    desktop.xdotool("key", "Return")


def run(args, folder, processes, desktop):
    desktop.start()
    program = Program(processes, desktop, args.program, folder)
    program.add_menu_entry("Marker")
    program.write_settings("[AppName]\napp0=Marker\n")

    # Two silent ports, and the display's own port while its controller is
    # still starting: it answers from 6 s on.
    silent = [Port(processes, args.display_sim, folder, "silent%d" % n, n, "--no-answer").start()
              for n in (1, 2)]
    display = Port(processes, args.display_sim, folder, "display", 3, "--silent-for", "6000",
                   "--answer-delay", "1000").start()
    awake_at = time.monotonic() + 6.0

    # 1. No display at start: the notice, then --status says so.
    first = program.start("first")
    dismiss_notice(desktop, first.pid, "the notice that no display answered")
    check(first.poll() is None, "the program ended (see first.out)")
    code, line, _ = status(program)
    check((code, line) == (1, "no display"), "--status at start: %d %r" % (code, line))
    check(all(len(p.probes()) == 1 for p in silent + [display]),
          "the bring-up did not probe each port once")
    print("start: COM1 to COM3 probed once each, no display; --status: no display")

    # 2. The display wakes, on COM3: the port was there at start, and the
    #    display was never found before, so only the user's search may probe it.
    time.sleep(max(0.0, awake_at - time.monotonic()) + 3.0)
    check(len(display.probes()) == 1, "the display's port was probed without the user asking")
    code, line, _ = status(program)
    check((code, line) == (1, "no display"), "--status after the display came on: %d %r" % (code, line))
    at_rest = second_start(program, desktop, "second-at-rest", first)
    print("the display on: not probed by itself; a second start at rest answered after %.2f s" % at_rest)

    # 3. Search for the display from the tray menu. Every port is probed at
    #    the same moment; the display answers a second later, but COM3 wins
    #    only once COM1 and COM2 have run out their 2.5 s. Meanwhile the
    #    program answers at once.
    choose_search_from_tray(desktop, first.pid)
    wait_until("the search to begin", lambda: len(silent[0].probes()) == 2, timeout=10)
    code, line, took = status(program)
    check((code, line) == (1, SEARCHING) and took < ANSWER_TIMEOUT_S,
          "--status during the search: %d %r after %.2f s" % (code, line, took))
    record = status_file(program)
    check((record.get("code"), record.get("line")) == ("1", SEARCHING),
          "the status file during the search: %r" % record)
    during = second_start(program, desktop, "second-during-search", first)
    check(during < at_rest + 1.5,
          "a second start during the search was refused after %.2f s (%.2f s at rest): "
          "the search held the program up" % (during, at_rest))
    print("during the search: --status and the status file %r after %.2f s; a second start answered "
          "after %.2f s" % (line, took, during))

    # 4. The display answers on COM3: connected, and the listener has the port.
    device = os.path.realpath(os.path.join(folder, "ports", "COM3"))
    wait_until("--status to say connected",
               lambda: status(program)[:2] == (0, "COM3 connected (%s)" % device), timeout=30)
    record = status_file(program)
    check((record.get("code"), record.get("line")) == ("0", "COM3 connected (%s)" % device),
          "the status file after the search: %r" % record)
    check(all(len(p.probes()) == 2 for p in silent), "the search did not probe COM1 and COM2 once each")
    check(len(display.probes()) == 2, "the display was probed %d times" % len(display.probes()))
    display.request("Marker")
    wait_until("the requested program to start", lambda: os.path.exists(program.marker("Marker")))
    with open(os.path.join(folder, "first.out"), errors="replace") as out:
        log = out.read()
    check("Display search asked for by the user: display found on COM3" in log,
          "the search is not on the program's output:\n" + log[-2000:])
    print("after the search: --status COM3 connected; Marker started on request; the search is logged")


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__))
