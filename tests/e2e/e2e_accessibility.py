#!/usr/bin/python3
"""What a screen reader meets: the real program under Xvfb with a tray host,
its accessible tree read through AT-SPI (pyatspi, Debian's own python3) on a
private session bus, and driven by keyboard alone with xdotool, against the
display simulator.

  the program's application appears on the accessibility registry's desktop
  -> its list of programs is named "Programs", with a description -> Space on
  the list toggles the item with the focus, and AT-SPI reads it as selected ->
  Return in the window sends "#clear" and the selection, as a click on OK does
  -> a second start brings the window back -> Escape hides it.

A session bus of its own (dbus-daemon), on which the accessibility bus is
started by its service file (at-spi-bus-launcher) and its registry
(at-spi2-registryd) by the accessibility bus. Accessibility is switched on as
a screen reader does, through the properties IsEnabled and ScreenReaderEnabled
of org.a11y.Status (the toolkit follows the second).

Exit status 77 means a tool or pyatspi is missing.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_exchange import (SHELL_TITLE, SKIP, TITLE, Failure, Program, Simulator, check, run_on_desktop,
                          shell_window, wait_exit, wait_until)

LIST_NAME = "Programs"
LIST_DESCRIPTION = "Space selects or deselects a program. OK sends the selected programs to the display."
PROGRAMS = ["Alpha", "Beta"]


def start_session_bus(processes, folder, env):
    """A private session bus, whose services start with `env`; returns its address."""
    process = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True, cwd=folder, env=env)
    address = process.stdout.readline().strip()
    if not address:
        raise Failure("dbus-daemon did not start")
    return address


def switch_accessibility_on():
    """What a screen reader does at its start: org.a11y.Status IsEnabled and
    ScreenReaderEnabled on the session bus's org.a11y.Bus (which starts the
    accessibility bus)."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)


def application_of(pyatspi, pid):
    """The program's application on the registry's desktop, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find(pyatspi, root, role, name=None):
    """The first accessible under `root` with `role` (and `name`)."""
    return pyatspi.findDescendant(root, lambda a: a.getRole() == role and (name is None or a.name == name))


def tree(accessible, depth=0):
    """The accessible tree as text, one line an accessible: role and name."""
    lines = ["%s%s %r" % ("  " * depth, accessible.getRoleName(), accessible.name)]
    for i in range(min(accessible.childCount, 20)):
        child = accessible.getChildAtIndex(i)
        if child is not None and depth < 8:
            lines.append(tree(child, depth + 1))
    return "\n".join(lines)


def item_named(pyatspi, listing, name):
    for i in range(listing.childCount):
        child = listing.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def is_selected(pyatspi, accessible):
    return accessible.getState().contains(pyatspi.STATE_SELECTED)


def run(args, folder, processes, desktop):
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError):
        print("skipped: pyatspi needs Debian's python3-pyatspi and /usr/bin/python3")
        sys.exit(SKIP)
    desktop.start()
    # The accessibility bus's launcher needs the X display: it then publishes
    # the bus's address on the root window (AT_SPI_BUS), where the toolkit
    # looks first. Through the session bus alone the program, run as root
    # here, never reached the registry. Its socket goes into a folder of this
    # run's, not into the one every session of the user shares.
    runtime = os.path.join(folder, "bus-runtime")
    os.makedirs(runtime, mode=0o700)
    address = start_session_bus(processes, folder, dict(desktop.env, XDG_RUNTIME_DIR=runtime))
    # pyatspi finds the accessibility bus through the session bus (and the
    # X display's AT_SPI_BUS): both are this run's before it is imported.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["DISPLAY"] = desktop.env["DISPLAY"]
    switch_accessibility_on()
    import pyatspi
    # The registry answers before the program starts: it is started on demand
    # by the accessibility bus, and a program that announces itself while it
    # is not yet there is not on its desktop.
    wait_until("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None)
    bus_env = {"DBUS_SESSION_BUS_ADDRESS": address}

    program = Program(processes, desktop, args.program, folder)
    for name in PROGRAMS:
        program.add_menu_entry(name)
    sim = Simulator(processes, args.display_sim, folder)
    sim.start()

    # 1. The program's application appears on the registry's desktop.
    first = program.start("first", bus_env)
    window = wait_until("the window", lambda: shell_window(desktop, first.pid))
    app = wait_until("the program on the accessibility registry's desktop",
                     lambda: application_of(pyatspi, first.pid))
    print("the program's application is on the registry's desktop: %r" % app.name)

    # 2. The list is named and described.
    try:
        listing = wait_until("the list of programs", lambda: find(pyatspi, app, pyatspi.ROLE_LIST, LIST_NAME))
    except Failure:
        raise Failure("no list named %r in the tree:\n%s" % (LIST_NAME, tree(app)))
    check(listing.description == LIST_DESCRIPTION, "the list's description is %r" % listing.description)
    names = [listing.getChildAtIndex(i).name for i in range(listing.childCount)]
    check(names == PROGRAMS, "the list's items are %r" % names)
    print("the list: %r, %r; items %r" % (listing.name, listing.description, names))

    # 3. By keyboard alone: the list has the focus, Space toggles its first item.
    desktop.xdotool("windowfocus", "--sync", window)
    wait_until("the window to take the input focus", lambda: desktop.focus() == window)
    first_item = item_named(pyatspi, listing, PROGRAMS[0])
    check(not is_selected(pyatspi, first_item), "the first item is selected before Space")
    desktop.xdotool("key", "space")
    wait_until("AT-SPI to read the first item as selected",
               lambda: is_selected(pyatspi, item_named(pyatspi, listing, PROGRAMS[0])))
    check(not is_selected(pyatspi, item_named(pyatspi, listing, PROGRAMS[1])), "Space selected the second item too")
    print("Space: %r selected, as AT-SPI reads it" % PROGRAMS[0])

    # 4. Return in the window sends, as a click on OK does.
    probes = len(sim.received())
    desktop.xdotool("key", "Return")
    wait_until("the selection to arrive", lambda: len(sim.received()) >= probes + 2)
    sent = [e["text"] for e in sim.received()[probes:]]
    check(sent == ["#clear", "#" + PROGRAMS[0]], "Return sent %r" % sent)
    notice = wait_until("the notice after sending", lambda: desktop.notices(first.pid))[0]
    desktop.press_return_in(notice)
    wait_until("the notice and the window to close",
               lambda: not desktop.windows(pid=first.pid, name=TITLE)
               and not desktop.windows(pid=first.pid, name=SHELL_TITLE))
    print("Return: sent %r" % sent)

    # 5. Escape hides the window a second start brought back.
    second = program.start("second", bus_env)
    check(wait_exit(second, "the second start") == 0, "the second start failed")
    window = wait_until("the window again", lambda: shell_window(desktop, first.pid))
    wait_until("the window to take the input focus", lambda: desktop.focus() == window)
    desktop.xdotool("key", "Escape")
    wait_until("Escape to hide the window", lambda: not shell_window(desktop, first.pid))
    check(first.poll() is None, "the program ended")
    print("Escape: the window hidden, the program runs on")


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__, tools=("dbus-daemon",)))
