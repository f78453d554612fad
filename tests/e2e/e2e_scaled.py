#!/usr/bin/env python3
"""The whole program on Linux desktops at their scales: the real program under
Xvfb with a tray host, driven with xdotool, against the display simulator.
A desktop at 200 % tells X programs so through the X resource Xft.dpi: 192
(GNOME on X11 sets it); a desktop that sets no Xft.dpi (a bare X session, a
kiosk's window manager) draws at 100 %, whatever size the monitor reports.
Each row runs on a fresh X server, since the server keeps its resources
(-noreset):

  at 96 dpi the window shows, and is measured -> at 100 and 160 dpi without
  Xft.dpi it has the same size -> QT_SCALE_FACTOR=1.5 at 160 dpi makes it 1.5
  times that -> with Xft.dpi: 192 it is twice that (within 2 %) -> a click
  where OK is at that scale sends "#clear" and the selection -> the notice
  after it is twice its size too -> at 300 % (Xft.dpi: 288) on 3840 x 2160
  and on 2560 x 1440, each with a taskbar, the window lies inside the work
  area, its list shorter where the screen is too low, and Cancel hides it.

Exit status 77 means a tool is missing.
"""

import os
import sys

from e2e_exchange import (CANCEL_FROM_BOTTOM, CANCEL_FROM_RIGHT, NOTICE_SIZE, OK_FROM_BOTTOM, OK_FROM_RIGHT, SHELL_TITLE, TITLE, Desktop, Processes,
                          Program, Simulator, check, run_on_desktop, wait_until)

SCALE = 2
TOLERANCE = 0.02
SELECTED = ["Marker", "Second"]
# What would scale the program other than the desktop's DPI.
TOOLKIT_SCALING = ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                   "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY")


def shell_window(desktop, process):
    """The started program's window, once it shows (None while it does not)."""
    check(process.poll() is None, "the program ended (see its .out)")
    found = desktop.windows(pid=process.pid, name=SHELL_TITLE)
    return found[0] if found else None


def scaled_notices(desktop, pid):
    size = (NOTICE_SIZE[0] * SCALE, NOTICE_SIZE[1] * SCALE)
    return [w for w in desktop.windows(pid=pid, name=TITLE) if desktop.geometry(w)[2:] == size]


def near(measured, expected):
    return abs(measured - expected) <= TOLERANCE * expected


# Rows after the first: the screen's reported DPI, the X resources, the
# toolkit's own scale from the environment, and the scale expected.
ROWS = [
    ("100 dpi without Xft.dpi", 100, None, {}, 1.0),
    ("160 dpi without Xft.dpi", 160, None, {}, 1.0),
    ("QT_SCALE_FACTOR=1.5 at 160 dpi", 160, None, {"QT_SCALE_FACTOR": "1.5"}, 1.5),
    ("Xft.dpi: 192", 96, "Xft.dpi: 192\n", {}, SCALE),
]


def measure(program, processes, args, folder, tag, extra_env=None):
    """Starts the program on its desktop against a fresh simulator and
    returns the simulator, the process and its window's geometry."""
    os.makedirs(os.path.join(folder, tag), exist_ok=True)
    sim = Simulator(processes, args.display_sim, os.path.join(folder, tag), os.path.join(folder, "ports", "COM1"))
    sim.start()
    process = program.start(tag, extra_env)
    window = wait_until("the window (%s)" % tag, lambda: shell_window(program.desktop, process))
    return sim, process, program.desktop.geometry(window)


def run(args, folder, processes, desktop):
    desktop.start()
    for name in TOOLKIT_SCALING:
        desktop.env.pop(name, None)

    program = Program(processes, desktop, args.program, folder)
    for name in SELECTED + ["Other"]:
        program.add_menu_entry(name)
    program.write_settings("[AppName]\n" + "".join("app%d=%s\n" % (i, n) for i, n in enumerate(SELECTED)))
    first_run_marker = os.path.join(program.work_dir, "quarnel.txt")

    # 1. The window at 96 dpi, as a desktop at 100 % reports it.
    sim, at96, geometry = measure(program, processes, args, folder, "at96")
    size96 = geometry[2:]
    print("at 96 dpi: window %d x %d" % size96)
    Processes.stop(at96)
    sim.stop()

    for tag, dpi, resources, extra_env, scale in ROWS:
        os.remove(first_run_marker)
        desktop.stop()
        desktop = Desktop(processes, screen=desktop.screen, keep_resources=True, dpi=dpi)
        desktop.start()
        for name in TOOLKIT_SCALING:
            desktop.env.pop(name, None)
        if resources:
            desktop.set_resources(resources)
        program.desktop = desktop
        sim, process, (x, y, width, height) = measure(program, processes, args, folder, tag.replace(" ", "_"),
                                                      extra_env)
        check(near(width, scale * size96[0]) and near(height, scale * size96[1]),
              "%s: the window is %d x %d, not %g times %d x %d" % ((tag, width, height, scale) + size96))
        print("%s: window %d x %d (%.3f x %.3f times)" % (tag, width, height, width / size96[0],
                                                            height / size96[1]))
        if scale != SCALE:
            Processes.stop(process)
            sim.stop()
    scaled = process

    # 3. OK, where it is at this scale, sends the selection.
    probes = len(sim.received())
    desktop.click(x + width - OK_FROM_RIGHT * SCALE, y + height - OK_FROM_BOTTOM * SCALE)
    wait_until("the selection to arrive", lambda: len(sim.received()) >= probes + 1 + len(SELECTED))
    sent = sim.received()[probes:]
    texts = [e["text"] for e in sent]
    check(texts[:1] == ["#clear"] and sorted(texts[1:]) == ["#" + n for n in SELECTED]
          and all(e["verified"] for e in sent),
          "OK sent %r instead of #clear and %r" % (texts, SELECTED))
    notice = wait_until("the notice after sending, twice its size", lambda: scaled_notices(desktop, scaled.pid))[0]
    desktop.press_return_in(notice)
    wait_until("the notice and the window to close",
               lambda: not desktop.windows(pid=scaled.pid, name=TITLE)
               and not desktop.windows(pid=scaled.pid, name=SHELL_TITLE))
    print("OK at its place at 200 %%: sent %s; the notice %d x %d" % (texts, NOTICE_SIZE[0] * SCALE,
                                                                       NOTICE_SIZE[1] * SCALE))
    Processes.stop(scaled)

    # 4. At 300 % the window lies inside the work area (the screen without a
    # 144-pixel taskbar at its bottom): whole on a 4K screen; on 2560 x 1440,
    # where it cannot have its full height, with a shorter list, and Cancel
    # where it is at that scale still hides it.
    for tag, screen, work_area, full in (("300 % on 3840 x 2160", "3840x2160x24", (0, 0, 3840, 2016), True),
                                         ("300 % on 2560 x 1440", "2560x1440x24", (0, 0, 2560, 1296), False)):
        os.remove(first_run_marker)
        desktop.stop()
        desktop = Desktop(processes, screen=screen, keep_resources=True)
        desktop.start()
        for name in TOOLKIT_SCALING:
            desktop.env.pop(name, None)
        desktop.set_resources("Xft.dpi: 288\n")
        desktop.set_work_area(*work_area)
        program.desktop = desktop
        sim, process, (x, y, width, height) = measure(program, processes, args, folder, tag.split()[-1], {})
        left, top, area_width, area_height = work_area
        check(left <= x and top <= y and x + width <= left + area_width and y + height <= top + area_height,
              "%s: the window at %d,%d %d x %d is not inside the work area %r" % (tag, x, y, width, height, work_area))
        check(near(width, 3 * size96[0]), "%s: the window is %d wide, not 3 times %d" % (tag, width, size96[0]))
        if full:
            check(near(height, 3 * size96[1]), "%s: the window is %d high, not 3 times %d" % (tag, height, size96[1]))
        else:
            check(height < 3 * size96[1], "%s: the window is %d high, not shorter than at full height" % (tag, height))
        print("%s: window %d x %d at %d,%d inside the work area %r" % (tag, width, height, x, y, work_area))
        desktop.click(x + width - CANCEL_FROM_RIGHT * 3, y + height - CANCEL_FROM_BOTTOM * 3)
        wait_until("Cancel to hide the window (%s)" % tag, lambda: not shell_window(desktop, process))
        Processes.stop(process)
        sim.stop()


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__, tools=("xrdb", "xprop"), screen="3840x2160x24", keep_resources=True))
