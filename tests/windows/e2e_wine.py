#!/usr/bin/env python3
"""The Windows program end to end under Wine, as its MSI installs it: Xvfb with
a tray host (trayer), driven with xdotool, against the display simulator on a
pseudo-terminal mapped as COM3 ($WINEPREFIX/dosdevices/com3).

  msiexec /i /qn installs into Program Files (the program and its console
  companion vantor-assistant.com) with a Start Menu shortcut, an uninstall
  entry (both showing the icon the executable holds) and the logon task
  (--autostart status says on; the Setting menu's "Start at login" switches
  it, reading it afresh each time it opens)
  -> the first start (through that shortcut) shows the window,
  the tray icon docks, the probe finds the display on COM3 -> OK sends #clear and
  the selected Start Menu shortcuts' names, byte-exact -> a request starts the
  selected program through its .lnk, as a child of the desktop shell
  (explorer.exe), not of the program -> one outside the selection is refused ->
  the command line answers alike from the program and from its companion,
  which cmd finds first by the program's name, also without elevation (a
  limited token), with the manual page's exit statuses; the status file
  follows the instance -> a second start brings the hidden window back as the
  foreground window and ends with status 0, with and without the tray host;
  with the running instance stopped it shows the notice after its 2 s -> the
  add dialog's name field asks for the touch keyboard when tapped -> with the
  instance gone, the companion reports its status file as stale -> a Chinese
  system gets the Chinese interface -> with the prefix at 200 % (LogPixels
  192) the window is twice its size and OK, where it is at that scale, sends
  the selection -> a rebuild of the same version replaces the installed one (one
  entry, one copy) and a newer MSI upgrades in place, each keeping setting.ini
  and leaving an absent task absent -> an older MSI is refused ->
  msiexec /x /qn removes the program, its shortcut, its uninstall entry and the
  task -> AUTOSTART=0 installs without the task.

Each Wine call here waits for the end of its output, which comes only once its
Wine server has ended: the wineserver and the system processes it starts
(services.exe, svchost.exe with the Task Scheduler, rpcss, plugplay, explorer)
write their standard error into the standard error of the call that started
the server, and keep it open. So every call runs in a new server, and its
standard error may hold lines of those processes: the program's answers are
read from its standard output alone. Wine's Task Scheduler client starts the
service when the program connects and waits while it starts; once a task
exists, services.exe starts it with each server. Wine keeps a task as a file
in C:\windows\system32\tasks, with its settings but without its triggers,
principal and action, and never fires it.

Wine gives every /dev/ttyS* a COM name, and the program probes COM1 upwards; on
these machines /dev/ttyS0 is the system console. So the test re-runs itself in a
private mount namespace in which every serial device node is /dev/null (needs
root, as in CI) before any Wine process starts.

With --screenshots DIR it saves the window and the notices in both languages.
Every process started here is ended and waited for, the Wine server included.
"""

import argparse
import filecmp
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from e2e_exchange import (CANCEL_FROM_BOTTOM, CANCEL_FROM_RIGHT, NOTICE_SIZE,  # noqa: E402
                          OK_FROM_BOTTOM, OK_FROM_RIGHT, SEND_PAUSE_MS, SHELL_TITLE, TITLE,
                          Desktop, Failure, Processes, Simulator, check, wait_until)
from run_wine_tests import PORTS_KEY, Wine, start_zh_locale  # noqa: E402

SKIP = 77
HIDDEN_MARK = "VANTOR_SERIAL_DEVICES_HIDDEN"
INSTALL_DIR = "Program Files/Vantor Assistant"
COMMON_MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs"
PROGRAM_WIN = "C:\\Program Files\\Vantor Assistant\\vantor-assistant.exe"
# The name a script gives: cmd tries .com before .exe (PATHEXT) and runs the companion.
PROGRAM_STEM_WIN = "C:\\Program Files\\Vantor Assistant\\vantor-assistant"
STATUS_FILE = "ops_status.txt"
# The monitoring recipe's logon task, and the folder its command writes into.
METRICS_TASK = os.path.join(HERE, "..", "..", "packaging", "monitoring", "vantor-assistant-metrics.xml")
METRICS_DIR_WIN = "C:\\ProgramData\\Vantor Assistant\\metrics"
TASK_NAMESPACE = {"task": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
SHORTCUT_NAME = "Vantor Assistant.lnk"
TASK_FILE = "windows/system32/tasks/Vantor Assistant"
OWN_NAME = "Vantor Assistant"  # the name the catalogue would list the program's own shortcut under
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Where Windows Installer keeps what the list of installed programs shows of a
# package beside its uninstall entry, the product's icon among it.
INSTALLER_PRODUCTS_KEY = "HKLM\\Software\\Classes\\Installer\\Products"
CHINESE_NAME = "\u6570\u636e Beta"  # a name with Chinese characters and a space
# Wine's frame: the border it draws around a window's client area, and the
# notice's OK button from the bottom of its client area (the middle of its bar).
WINE_BORDER = 4
LIST_WINDOW_SIZE = (460, 600)
NOTICE_OK_FROM_BOTTOM = 20
# The add dialog's width; its height grows to its three rows. Across its
# client area: the left part of the name field and of the path field, and the
# Cancel button (measured with the toolkit's Windows style in a 460 x 100
# dialog: the name field at 52,11 199x22, the path field at 52,39 311x22,
# Cancel at 369,67 80x22); down it, the rows between margins of 11 and
# spacings of 6.
ADD_DIALOG_WIDTH = 460
ADD_NAME_X, ADD_PATH_X, ADD_CANCEL_X = 92, 112, 409
ADD_MARGIN, ADD_SPACING = 11, 6
# The sizes of the program's icon in its executable.
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
# Windows at 100 % and at the scale of the scaled pass (--scaled-dpi), as the
# prefix's HKCU\Control Panel\Desktop\LogPixels gives it; the server reads it when it starts.
BASE_DPI = 96
SCALE_TOLERANCE = 0.02
SLOW = 60.0  # Wine's first start of a Qt program in a fresh server takes several seconds


def log(text):
    print(text, flush=True)


def hide_serial_devices():
    """Re-runs the running script in a private mount namespace with /dev/null over every
    serial device node; returns only inside it."""
    if os.environ.get(HIDDEN_MARK) != "1":
        if os.geteuid() != 0 or not shutil.which("unshare"):
            raise Failure("the test needs root and unshare to hide the machine's serial devices "
                          "(its console) from Wine; it never runs without")
        env = dict(os.environ, **{HIDDEN_MARK: "1"})
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private",
                               sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:], env)
    devices = sorted(glob.glob("/dev/ttyS*") + glob.glob("/dev/ttyUSB*") + glob.glob("/dev/ttyACM*"))
    null = os.stat("/dev/null").st_rdev
    for device in devices:
        subprocess.run(["mount", "--bind", "/dev/null", device], check=True)
        if os.stat(device).st_rdev != null:
            raise Failure("%s is still a serial device after the bind mount" % device)
    log("serial devices hidden in this mount namespace: %s" % (" ".join(devices) or "none"))


def hex_text(text):
    """The display's wire form of a text: four lower-case hex digits per UTF-16 unit."""
    data = text.encode("utf-16-be")
    return "".join("%02x%02x" % (data[i], data[i + 1]) for i in range(0, len(data), 2))


def ini_value(text):
    """A value as Qt's INI writer stores it without a codec: \\xHHHH beyond Latin-1."""
    return "".join(c if ord(c) < 0x80 else "\\x%04x" % ord(c) for c in text)


class WineDesktop(Desktop):
    """The desktop as Wine's windows show on it: found by title, not by process."""

    def windows(self, pid=None, name=None):
        found = self.search("--name", "^%s$" % name.replace(".", "\\.")) if name else []
        return [w for w in found if self.name(w) == name]

    def notices(self, pid=None):
        # The notice is the window titled exactly so that is not the tray icon (the add
        # dialog is never opened here); its X window is larger than NOTICE_SIZE by the
        # frame Wine draws.
        return [w for w in self.windows(name=TITLE) if self.width_or_zero(w) >= NOTICE_SIZE[0]]

    def width_or_zero(self, window):
        try:
            return self.geometry(window)[2]
        except KeyError:  # the window went away meanwhile
            return 0

    def dismiss(self, notice, scale=1):
        """Clicks the notice's OK button, centred in its bottom bar. (Keys go to the
        window that has the focus, and with no window manager Wine moves no focus.)
        At a scale the notice and its frame are measured."""
        x, y, width, height = self.geometry(notice)
        border = WINE_BORDER if scale == 1 else (width - round(NOTICE_SIZE[0] * scale)) // 2
        self.click(x + width // 2, y + height - border - round(NOTICE_OK_FROM_BOTTOM * scale))

    def screenshot_window(self, window, path):
        subprocess.run(["import", "-window", window, path], env=self.env,
                       capture_output=True, timeout=30)


class Setup:
    def __init__(self, args, processes, desktop, work):
        self.args = args
        self.processes = processes
        self.desktop = desktop
        self.work = work
        self.wine = Wine(args.wine, args.wineserver, args.prefix)
        self.drive = os.path.join(args.prefix, "drive_c")
        self.install_dir = os.path.join(self.drive, INSTALL_DIR)
        self.locales = os.path.join(os.path.dirname(args.prefix), "locale")
        self.sim = None
        self.timings = {}

    # Wine processes: no menu entries written into the Linux desktop, no Mono or Gecko.
    def env(self, **extra):
        env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "LANG": "C.UTF-8"}
        if self.desktop.env:
            env["DISPLAY"] = self.desktop.env["DISPLAY"]
        env.update(extra)
        return env

    def run(self, args, timeout=SLOW, **extra):
        return self.wine.run(args, timeout, **self.env(**extra))

    def start(self, args, cwd=None, **extra):
        process = subprocess.Popen([self.wine.wine] + args, env=self.wine.environment(**self.env(**extra)),
                                   cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.processes.started.append(process)
        return process

    def unix(self, windows_path):
        return os.path.join(self.drive, windows_path[3:].replace("\\", "/"))

    def find_shortcut(self):
        """The installed shortcut, as a Windows path. A per-machine package puts it in
        the all-users Start Menu on Windows; Wine 8's msiexec puts it in the user's."""
        for folder in [COMMON_MENU] + [os.path.relpath(p, self.drive) for p in self.user_menus()]:
            if os.path.exists(os.path.join(self.drive, folder, SHORTCUT_NAME)):
                return "C:\\" + os.path.join(folder, SHORTCUT_NAME).replace("/", "\\")
        return None

    def user_menus(self):
        return [p for p in glob.glob(os.path.join(self.drive, "users", "*", "AppData", "Roaming",
                                                  "Microsoft", "Windows", "Start Menu", "Programs"))
                if "/Public/" not in p]

    def msiexec(self, verb, msi):
        start = time.monotonic()
        status, output = self.run(["msiexec", verb, "Z:" + msi.replace("/", "\\"), "/qn"], timeout=120)
        elapsed = time.monotonic() - start
        check(status == 0, "msiexec %s %s ended with %d: %s" % (verb, msi, status, output[-2000:]))
        return elapsed

    def start_scheduler(self):
        """Waits until Wine's Task Scheduler service can be started: right after a
        prefix is made, the service database may be locked for a moment, and a
        program that connects then is refused. The service started here ends with
        this call's Wine server (see above)."""
        for _ in range(30):
            status, output = self.run(["net", "start", "schedule"])
            if status == 0 or "already" in output.lower():
                return
            if "locked" not in output.lower():
                raise Failure("wine net start schedule ended with %d: %s" % (status, output))
            time.sleep(1.0)
        raise Failure("the Task Scheduler service database stayed locked")

    def task_exists(self):
        return os.path.exists(os.path.join(self.drive, TASK_FILE))

    def run_apart(self, args, timeout=SLOW, **extra):
        """Runs a Wine program: (exit status, standard output, standard error), kept apart."""
        process = subprocess.Popen([self.wine.wine] + args, env=self.wine.environment(**self.env(**extra)),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            raise Failure("%s did not finish within %d s: output %r, errors %r" % (args, timeout, out, err))
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def autostart(self, value):
        """The installed program's --autostart VALUE: (exit status, output and errors)."""
        status, out, err = self.run_apart([PROGRAM_WIN, "--autostart", value])
        return status, out + err

    def autostart_status(self, expected):
        """Checks that --autostart status prints `expected` ("on" or "off") and exits with 0;
        a failure shows everything it printed and the state of the task."""
        status, out, err = self.run_apart([PROGRAM_WIN, "--autostart", "status"])
        seen = "--autostart status: exit %d, output %r, errors %r; task file %s" % (
            status, out, err, "present" if self.task_exists() else "absent")
        check(status == 0 and out.strip() == expected, "%s, expected %s" % (seen, expected))
        return seen

    def uninstall_entries(self):
        return self.registry_entries(UNINSTALL_KEY)

    def registry_entries(self, key):
        """The program's keys under `key` (as reg query /s lists them), each as
        its values by name."""
        status, output = self.run(["reg", "query", key, "/s"])
        entries, current = [], {}
        for line in output.replace("\r", "").splitlines():
            if line.startswith("HKEY_"):
                current = {}
                entries.append(current)
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                current[parts[0]] = parts[2]
        return [e for e in entries if "Vantor Assistant" in (e.get("DisplayName"), e.get("ProductName"))]


def make_upgrade_msi(args, work, step=1):
    """The same program as a newer version (step builds later), as the next release's
    MSI would be; with step 0 a rebuild of the same version, as an integrator's own."""
    major, minor, build = args.version.split(".")
    version = "%s.%s.%d" % (major, minor, int(build) + step)
    msi = os.path.join(work, "vantor-assistant-%s-rebuild%d-x64.msi" % (version, step))
    subprocess.run(["cmake", "-DDEPLOY_DIR=" + args.deploy, "-DTEMPLATE=" + args.wxs_template,
                    "-DWXS=" + os.path.join(work, "upgrade%d.wxs" % step), "-DMSI=" + msi,
                    "-DVERSION=" + version, "-DWIXL=" + shutil.which("wixl"),
                    "-P", args.make_msi], check=True, capture_output=True)
    return msi, version


def run(args, processes, desktop, work):
    s = Setup(args, processes, desktop, work)
    locale_ready = start_zh_locale(s.locales)
    start = time.monotonic()
    s.wine.stop()
    s.wine.boot()
    s.timings["prefix"] = time.monotonic() - start
    set_log_pixels(s, BASE_DPI)  # an interrupted run may have left its scale
    s.start_scheduler()

    # Leftovers of an interrupted run go first.
    for entry in s.uninstall_entries():
        s.run(["msiexec", "/x", entry["UninstallString"].split("/X")[-1], "/qn"], timeout=120)
    shutil.rmtree(s.install_dir, ignore_errors=True)
    if s.task_exists():
        os.remove(os.path.join(s.drive, TASK_FILE))

    desktop.start()

    # 1. Silent per-machine install: files, Start Menu shortcut, uninstall entry.
    s.timings["install"] = s.msiexec("/i", args.msi)
    for name in ("vantor-assistant.exe", "vantor-assistant.com", "libopslink.dll", "Qt5Core.dll",
                 "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"):
        check(os.path.exists(os.path.join(s.install_dir, name)), "the MSI did not install " + name)
    shortcut = s.find_shortcut()
    check(shortcut, "the MSI made no Start Menu shortcut")
    entries = s.uninstall_entries()
    check(len(entries) == 1 and entries[0].get("DisplayVersion") == args.version,
          "uninstall entries after the install: %s" % entries)
    log("install: %.1f s; Program Files, Start Menu shortcut (%s), uninstall entry %s"
        % (s.timings["install"], shortcut, args.version))
    check_program_icon(s, shortcut)

    # The logon task, registered by the installed program as the installer runs it.
    check(s.task_exists(), "the MSI registered no task (no C:\\%s)" % TASK_FILE)
    with open(os.path.join(s.drive, TASK_FILE), "rb") as task:
        data = task.read()
    # Wine writes it in UTF-8 with a byte-order mark; Windows in UTF-16.
    definition = data.decode("utf-16" if data[:2] in (b"\xff\xfe", b"\xfe\xff") else "utf-8-sig",
                             errors="replace")
    # What Wine keeps of the definition: its description and settings.
    for setting in ("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
                    "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
                    "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                    "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"):
        check(setting in definition, "the task lacks %s: %s" % (setting, definition))
    log("logon task registered by the install; %s" % s.autostart_status("on"))
    check_disabled_task_is_off(s)

    # Start Menu shortcuts to copies of a marker program, in the all-users folder
    # (one in a sub-folder, with a Chinese name) and in the user's own.
    user_menus = s.user_menus()
    check(len(user_menus) == 1, "no single user Start Menu folder in the prefix: %s" % user_menus)
    user_menu_win = "C:\\" + os.path.relpath(user_menus[0], s.drive).replace("/", "\\")
    common_win = "C:\\" + COMMON_MENU.replace("/", "\\")
    programs = {"Alpha": common_win + "\\Alpha.lnk",
                CHINESE_NAME: common_win + "\\Tools\\" + CHINESE_NAME + ".lnk",
                "Gamma": user_menu_win + "\\Gamma.lnk",
                "Delta": common_win + "\\Delta.lnk"}
    markers = {}
    for index, (name, link) in enumerate(sorted(programs.items())):
        folder = os.path.join(s.drive, "vantor-e2e", "program%d" % index)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(args.marker, os.path.join(folder, "marker.exe"))
        markers[name] = os.path.join(folder, "marker-started.txt")
        if os.path.exists(markers[name]):
            os.remove(markers[name])
        target = "C:\\vantor-e2e\\program%d\\marker.exe" % index
        status, output = s.run([args.wintool, "link", link, target])
        check(status == 0 and os.path.exists(s.unix(link)), "could not write %s: %s" % (link, output))

    # The selection: three of the four, and one name no shortcut has.
    selected = ["Alpha", CHINESE_NAME, "Gamma"]
    with open(os.path.join(s.install_dir, "setting.ini"), "w", encoding="ascii") as ini:
        ini.write("[AppName]\n" + "".join("app%d=%s\n" % (i, ini_value(n))
                                          for i, n in enumerate(selected + ["Nowhere"])))

    add_own_shortcut_to_selection(s)

    # The display on COM3; COM1 is the hidden console (/dev/null), COM2 is missing.
    s.sim = Simulator(processes, args.display_sim, work,
                      os.path.join(args.prefix, "dosdevices", "com3"))
    s.sim.start()
    map_display_port(s)

    # 2. The first start, as the user makes it: through the Start Menu shortcut.
    start = time.monotonic()
    s.start(["start", shortcut])
    shell = wait_until("the window of the first start", lambda: desktop.windows(name=SHELL_TITLE),
                       timeout=SLOW)[0]
    s.timings["first window"] = time.monotonic() - start
    check(not desktop.notices(), "the first start showed a notice")
    check(s.sim.probes(),
          "the window came up without probing the display on COM3")
    check(os.path.exists(os.path.join(s.install_dir, "quarnel.txt")),
          "the first-run marker is not in the shortcut's working directory (the install folder)")
    log("first start through the Start Menu shortcut: window after %.1f s, display found on COM3"
        % s.timings["first window"])

    sizes = client_sizes(s, SHELL_TITLE)
    log("shell window under Wine: %s, X window at %s" % (sizes, desktop.geometry(shell)))
    # The list window's fixed width; the height adds the menu bar, whose height the style decides.
    check(sizes["client"][0] == LIST_WINDOW_SIZE[0] and sizes["client"][1] > LIST_WINDOW_SIZE[1],
          "the shell window's client area is %dx%d" % sizes["client"])
    icon = wait_until("the tray icon to dock", lambda: docked_icons(desktop), timeout=SLOW)
    log("tray icon docked in the notification area: %dx%d" % icon[0][2:])
    # The English window, also the reference the Chinese one is compared with.
    desktop.xdotool("mousemove", "0", "767")
    time.sleep(1.0)
    english = os.path.join(args.screenshots or work, "wine-window.png")
    desktop.screenshot_window(shell, english)

    # "Start at login" in the Setting menu: it shows the task's state each time
    # the menu opens, so a change made outside the program (here by the command
    # line) is what a click switches from.
    for change_outside, expected in ((None, False), ("on", False), (None, True)):
        if change_outside:
            status, output = s.autostart(change_outside)
            check(status == 0, "--autostart %s ended with %d: %s" % (change_outside, status, output))
        choose_start_at_login(s, shell)
        wait_until("the menu action to %s the task" % ("register" if expected else "delete"),
                   lambda: s.task_exists() == expected, timeout=SLOW)
        s.autostart_status("on" if expected else "off")
    log("Start at login: switched off, switched off again after an outside --autostart on, "
        "switched on")

    # 3. OK sends "#clear" and the selected names, byte-exact, 500 ms apart.
    x, y, width, height = desktop.geometry(shell)
    probes = len(s.sim.received())
    frame_right, frame_bottom = sizes["frame"]
    desktop.click(x + width - frame_right - OK_FROM_RIGHT, y + height - frame_bottom - OK_FROM_BOTTOM)
    wait_until("the selection to arrive", lambda: len(s.sim.received()) >= probes + 1 + len(selected),
               timeout=SLOW)
    notice = wait_until("the notice after sending", desktop.notices)[0]
    sent = s.sim.received()[probes:]
    texts = [e["text"] for e in sent]
    check_own_shortcut_not_sent(texts)
    check(texts[0] == "#clear" and sorted(texts[1:]) == sorted("#" + n for n in selected),
          "OK sent %r instead of #clear and %r" % (texts, selected))
    check(all(e["verified"] and e["hex"] == hex_text(e["text"]) for e in sent),
          "a frame did not carry its text byte-exact: %s" % [(e["text"], e["hex"]) for e in sent])
    gaps = [b["t_ms"] - a["t_ms"] for a, b in zip(sent, sent[1:])]
    check(min(gaps) >= SEND_PAUSE_MS - 100, "messages followed each other after %s ms" % gaps)
    if args.screenshots:
        desktop.screenshot_window(notice, os.path.join(args.screenshots, "wine-notice-saved.png"))
    notice_sizes = client_sizes(s, TITLE)
    check(notice_sizes["client"] == NOTICE_SIZE, "the notice's client area is %s" % (notice_sizes,))
    desktop.dismiss(notice)
    wait_until("the notice and the window to close",
               lambda: not desktop.notices() and not desktop.windows(name=SHELL_TITLE))
    log("OK: sent %s, byte-exact, %s ms apart" % (texts, gaps))

    # 4. Requests: a selected program starts through its .lnk; others are refused.
    for name in ("Alpha", CHINESE_NAME):
        s.sim.request(name)
        wait_until("%s to start through its shortcut" % name, lambda: os.path.exists(markers[name]),
                   timeout=SLOW)
        # Started by the desktop shell, as if the user had opened it: not by the program.
        with open(os.path.join(os.path.dirname(markers[name]), "marker-parent.txt"), "rb") as parent:
            parent_name = parent.read().decode("utf-16-le")
        check(parent_name.lower() == "explorer.exe",
              "%s was started by %r, not by the desktop shell (explorer.exe)" % (name, parent_name))
    # Gamma is selected, but its shortcut is gone since the list was made: the
    # desktop shell says only that it did not start it.
    os.remove(s.unix(programs["Gamma"]))
    for name in ("Delta", "Nowhere", "Gamma"):
        s.sim.request(name)
    expected = ["#Alpha.................",
                ".........app name Alpha app path " + programs["Alpha"].replace("\\", "/"),
                "#%s................." % CHINESE_NAME,
                ".........app name %s app path %s" % (CHINESE_NAME, programs[CHINESE_NAME].replace("\\", "/")),
                "#Delta.................",
                ".........app name Delta not selected, not started",
                "#Nowhere.................",
                ".........app name Nowhere not selected, not started",
                "#Gamma.................",
                ".........app name Gamma app path " + programs["Gamma"].replace("\\", "/"),
                ".........app name Gamma start failed: no reason given"]
    # The log is in the system's 8-bit code page (Windows-1252 for an English system
    # under Wine), where the Chinese characters become "?".
    expected = [line.encode("cp1252", errors="replace").decode("cp1252") for line in expected]
    ops_log = os.path.join(s.install_dir, "ops_log.txt")
    try:
        wait_until("the refusals in the launcher log", lambda: read_lines(ops_log) == expected,
                   timeout=SLOW)
    except Failure:
        raise Failure("the launcher log reads %r instead of %r" % (read_lines(ops_log), expected))
    time.sleep(1.0)
    check(not os.path.exists(markers["Delta"]), "a program outside the selection was started")
    check(not os.path.exists(markers["Gamma"]), "Gamma started without its shortcut")
    log("requests: Alpha and %s started through their .lnk by explorer.exe; Delta and Nowhere refused; "
        "Gamma, its shortcut gone, logged as not started" % CHINESE_NAME)

    check_status_connected(s)
    check_metrics(s, "display answering", {"vantor_up": "1", "vantor_display_connected": "1",
                                           "vantor_status_code": "0"})
    check_exit_statuses(s)
    check_status_file(s)

    # 5. A second start brings the hidden window back, with the tray host and
    # without; one that the running instance does not answer shows the notice.
    instance = check_second_start_shows_window(s, "with the tray host")
    check_second_start_without_tray_host(s, desktop, processes)
    check_unanswered_second_start(s, instance)
    check_killed_refused_start(s, instance)

    # 6. The add dialog's name field asks for the touch keyboard.
    check_name_field_asks_for_keyboard(s)

    # The first instance ends with the Wine server; the port's far end stays until then.
    s.wine.stop()
    check_stale_status_file(s)
    check_metrics(s, "no instance", {"vantor_up": "0", "vantor_display_connected": "0", "vantor_status_code": "3"})
    locale_ready()

    # 7. A Chinese system: the notice that no display answers, then the window, in Chinese.
    os.remove(os.path.join(s.install_dir, "quarnel.txt"))
    stop_display(s)
    os.makedirs(os.path.join(work, "zh"), exist_ok=True)
    # A reader holds the status file all through this start (the file is the
    # ended instance's until then) and lets go only well after the last change.
    holder = hold_status_file(s)
    chinese = s.start([PROGRAM_WIN], cwd=os.path.join(work, "zh"), LANG="zh_CN.UTF-8", LOCPATH=s.locales)
    notice = wait_until("the notice that no display answers", desktop.notices, timeout=SLOW)[0]
    if args.screenshots:
        time.sleep(0.5)
        desktop.screenshot_window(notice, os.path.join(args.screenshots, "wine-notice-port-zh_CN.png"))
    desktop.dismiss(notice)
    shell = wait_until("the window on a Chinese system", lambda: desktop.windows(name=SHELL_TITLE),
                       timeout=SLOW)[0]
    let_go_of_status_file(s, holder, "no display")
    desktop.xdotool("mousemove", "0", "767")
    time.sleep(1.0)
    chinese_sizes = client_sizes(s, SHELL_TITLE)
    s.chinese_client_at_base_dpi = chinese_sizes["client"]
    log("shell window on a Chinese system: %s" % chinese_sizes)
    path = os.path.join(args.screenshots or work, "wine-window-zh_CN.png")
    desktop.screenshot_window(shell, path)
    difference = differing_pixels(path, english)
    check(difference > 100, "the window on a Chinese system looks like the English one "
                            "(%d pixels differ)" % difference)
    log("Chinese system: notice and window in Chinese")
    # The display is gone (its simulator stopped before this start): the instance runs without it.
    check_metrics(s, "display gone", {"vantor_up": "1", "vantor_display_connected": "0", "vantor_status_code": "1"})
    # This start emptied the launcher log and kept the first run's beside it.
    previous = read_lines(os.path.join(s.install_dir, "ops_log.previous.txt"))
    check(previous == expected, "the kept launcher log reads %r instead of %r" % (previous, expected))
    log("the first run's launcher log kept as ops_log.previous.txt")
    s.wine.stop()
    wait_exit(chinese)

    check_companion_starts_program_in_its_folder(s, desktop, work)
    check_console_encoding(s)

    # Gamma's shortcut is gone since step 4: the list holds the other two.
    check_scaled_window(s, desktop, work, [name for name in selected if name != "Gamma"])
    check_window_inside_screen_at(s, desktop, work, 288)

    # 8. A rebuild of the same version replaces the installed one, and a newer
    # MSI upgrades in place: one uninstall entry, one copy, setting.ini kept, and
    # an absent task stays absent (the new copy does not register it). That a
    # present task stays cannot be shown here: Wine's msiexec removes the
    # replaced product without UPGRADINGPRODUCTCODE, so the replaced copy's
    # removal deletes the task, which Windows Installer does not. An older MSI
    # is refused.
    s.start_scheduler()
    with open(os.path.join(s.install_dir, "setting.ini"), "rb") as ini:
        settings_before = ini.read()
    versions = [(make_upgrade_msi(args, work, step), task_before)
                for step, task_before in ((0, "off"), (1, "off"))]
    for (msi, version), task_before in versions:
        s.autostart(task_before)
        s.autostart_status(task_before)
        elapsed = s.msiexec("/i", msi)
        entries = s.uninstall_entries()
        check(len(entries) == 1 and entries[0].get("DisplayVersion") == version,
              "uninstall entries after installing %s over the installed one: %s" % (msi, entries))
        copies = glob.glob(os.path.join(s.drive, "Program Files*", "*", "vantor-assistant.exe"))
        check(copies == [os.path.join(s.install_dir, "vantor-assistant.exe")],
              "copies of the program after installing %s: %s" % (msi, copies))
        with open(os.path.join(s.install_dir, "setting.ini"), "rb") as ini:
            check(ini.read() == settings_before, "installing %s changed setting.ini" % msi)
        seen = s.autostart_status(task_before)
        check(s.task_exists() == (task_before == "on"),
              "installing %s over the installed one changed the task (was %s): %s" % (msi, task_before, seen))
        log("%s over the installed one: %.1f s, one uninstall entry (%s), one copy, setting.ini "
            "kept, task still %s" % (os.path.basename(msi), elapsed, version, task_before))
    upgrade, upgrade_version = versions[-1][0]
    s.timings["upgrade"] = elapsed

    status, output = s.run(["msiexec", "/i", "Z:" + args.msi.replace("/", "\\"), "/qn"], timeout=120)
    entries = s.uninstall_entries()
    check(status != 0 and len(entries) == 1 and entries[0].get("DisplayVersion") == upgrade_version,
          "the older MSI over %s ended with %d and left %s" % (upgrade_version, status, entries))
    log("older MSI refused (msiexec status %d), %s still installed" % (status, upgrade_version))

    # 9. Silent uninstall: program, shortcut, entry and task gone; the user's settings stay.
    status, output = s.autostart("on")
    check(status == 0 and s.task_exists(), "--autostart on: %d %s" % (status, output))
    s.timings["uninstall"] = s.msiexec("/x", upgrade)
    check(not os.path.exists(os.path.join(s.install_dir, "vantor-assistant.exe")),
          "the uninstall left the program")
    check(not s.find_shortcut(), "the uninstall left the Start Menu shortcut")
    check(not s.uninstall_entries(), "the uninstall left its uninstall entry")
    check(not s.task_exists(), "the uninstall left the logon task")
    log("uninstall: %.1f s; program, shortcut, entry and task removed, setting.ini left to the user: %s"
        % (s.timings["uninstall"], os.path.exists(os.path.join(s.install_dir, "setting.ini"))))

    # 10. An integrator's install without the task.
    status, output = s.run(["msiexec", "/i", "Z:" + args.msi.replace("/", "\\"), "/qn", "AUTOSTART=0"],
                           timeout=120)
    check(status == 0 and os.path.exists(os.path.join(s.install_dir, "vantor-assistant.exe")),
          "msiexec /i AUTOSTART=0 ended with %d: %s" % (status, output[-2000:]))
    check(not s.task_exists(), "AUTOSTART=0 installed the task")
    s.autostart_status("off")
    s.msiexec("/x", args.msi)
    check(not s.uninstall_entries(), "the uninstall after AUTOSTART=0 left its entry")
    log("AUTOSTART=0: installed without the task, and removed")
    shutil.rmtree(s.install_dir, ignore_errors=True)
    shutil.rmtree(os.path.join(s.drive, "vantor-e2e"), ignore_errors=True)
    for link in programs.values():
        if os.path.exists(s.unix(link)):
            os.remove(s.unix(link))
    return s


def map_display_port(s):
    """Names the simulator's pseudo-terminal as COM3 in the prefix's registry,
    so that the port is listed as present (QueryDosDevice), as Windows lists
    its COM ports: Wine lists only the ports its mount manager made at server
    start, and the program probes the ports present. The server is ended so
    that the next one takes the name."""
    link = os.path.join(s.args.prefix, "dosdevices", "com3")
    # The simulator's "ready" may be an earlier run's, read from the same
    # events file: its link is there once the pseudo-terminal it names is.
    wait_until("the simulator's link", lambda: os.path.exists(link))
    device = os.path.realpath(link)
    check(device.startswith("/dev/pts/"), "the simulator's link leads to %s" % device)
    status, output = s.run(["reg", "add", PORTS_KEY, "/v", "COM3", "/d", device, "/f"])
    check(status == 0, "reg add COM3 ended with %d: %s" % (status, output))
    s.wine.stop()
    # The next server's mount manager makes the port a device while the
    # server starts, apart from the program that started it: the program
    # starts once the port is there, as it is on Windows long before.
    wait_until("COM3 to be listed", lambda: s.run([s.args.wintool, "dosdevice", "COM3"])[0] == 0, timeout=SLOW)


# The companion without arguments, run through cmd /c from another folder,
# starts the program in the program's own folder, as the Start Menu shortcut
# does: the first-run marker lands in the install folder, nothing in the
# caller's. (Wine runs every process elevated, so the program starts without
# an elevation prompt here; the prompt itself is for Windows to show.) No
# display answers now: the notice comes first.
def check_companion_starts_program_in_its_folder(s, desktop, work):
    marker = os.path.join(s.install_dir, "quarnel.txt")
    if os.path.exists(marker):
        os.remove(marker)
    caller = os.path.join(work, "caller")
    os.makedirs(caller, exist_ok=True)
    # Its output stays open with the Wine server, which the started program keeps.
    companion = s.start([s.args.wintool, "run", 'cmd /c ""%s""' % PROGRAM_STEM_WIN], cwd=caller)
    status = companion.wait(SLOW)
    check(status == 0, "the companion without arguments ended with %d" % status)
    notice = wait_until("the notice that no display answers", desktop.notices, timeout=SLOW)[0]
    desktop.dismiss(notice)
    wait_until("the window the companion started", lambda: desktop.windows(name=SHELL_TITLE), timeout=SLOW)
    wait_until("the first-run marker in the install folder", lambda: os.path.exists(marker), timeout=SLOW)
    check(os.listdir(caller) == [], "the program wrote into the caller's folder: %s" % os.listdir(caller))
    s.wine.stop()
    log("companion without arguments from another folder (cmd /c): the program ran in the install folder "
        "(quarnel.txt there), nothing in the caller's")


# A reason that holds a non-ASCII path, as the companion writes it on its
# standard error: a copy of the companion in C:\vantor-e2e\Müller, without the
# program beside it, which it then cannot start. Written to a console it goes
# through the console (Wine's console shows it on its terminal in UTF-8);
# redirected to a file from a prompt that has a console it is in the
# console's output code page (chcp); to a pipe of a process without a console,
# in UTF-8.
def check_console_encoding(s):
    folder_win = "C:\\vantor-e2e\\M\u00fcller"
    folder = s.unix(folder_win)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(s.install_dir):
        if name.endswith(".dll") or name == "vantor-assistant.com":
            shutil.copy2(os.path.join(s.install_dir, name), folder)
    companion = folder_win + "\\vantor-assistant.com"
    reason = folder_win + "\\vantor-assistant.exe could not be started."

    status, out, err = s.run_apart([companion])
    check(status == 1 and err.encode() == (reason + "\n").encode("utf-8"),
          "to a pipe: exit %d, errors %r, not %r in UTF-8" % (status, err, reason))

    status, text = in_terminal(s, [companion])
    check(status == 1 and reason in text, "to a console: exit %d, the terminal showed %r" % (status, text))

    redirected = folder + "/errors.txt"
    status, text = in_terminal(s, ["cmd", "/c", "%s 2> %s\\errors.txt & chcp" % (companion, folder_win)])
    page = re.search(r"code page: (\d+)", text)
    check(page is not None, "chcp printed %r" % text)
    with open(redirected, "rb") as f:
        written = f.read()
    check(written == (reason + "\n").encode("cp%s" % page.group(1)),
          "to a file from a console with code page %s: %r" % (page.group(1), written))
    shutil.rmtree(folder, ignore_errors=True)
    log("console encoding: %r to a pipe in UTF-8, to the console as UTF-16 (shown whole), "
        "to a file in the console's code page %s" % (reason, page.group(1)))


def in_terminal(s, args):
    """Runs a Wine program with a pseudo-terminal as its console: (exit
    status, what the terminal showed, decoded as UTF-8)."""
    import pty
    master, slave = pty.openpty()
    process = subprocess.Popen([s.wine.wine] + args, env=s.wine.environment(**s.env()),
                               stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    os.close(master)
    return process.wait(SLOW), shown.decode("utf-8", errors="replace")


# At a high scale on the 4K screen the whole window, its frame and so OK and
# Cancel included, lies inside the screen (Wine's work area is the whole
# screen under Xvfb): placed by the program, not where a 640 x 480 window
# would be centred.
def check_window_inside_screen_at(s, desktop, work, dpi):
    set_log_pixels(s, dpi)
    s.sim.start()
    map_display_port(s)
    folder = os.path.join(work, "inside-%d" % dpi)
    os.makedirs(folder, exist_ok=True)
    program = s.start([PROGRAM_WIN], cwd=folder)
    shell = wait_until("the window at LogPixels %d" % dpi, lambda: desktop.windows(name=SHELL_TITLE),
                       timeout=SLOW)[0]
    time.sleep(1.0)  # the window's last layout
    x, y, width, height = desktop.geometry(shell)
    screen_width, screen_height = (int(v) for v in desktop.screen.split("x")[:2])
    check(x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height,
          "at LogPixels %d the window at %d,%d %dx%d runs off the %dx%d screen"
          % (dpi, x, y, width, height, screen_width, screen_height))
    log("at LogPixels %d: the window at %d,%d %dx%d with its frame, inside the %dx%d screen"
        % (dpi, x, y, width, height, screen_width, screen_height))
    s.wine.stop()
    wait_exit(program)
    stop_display(s)
    set_log_pixels(s, BASE_DPI)


def stop_display(s):
    """Ends the simulator and takes its name out of the registry again: a COM3
    that names a pseudo-terminal that is gone is a device Wine still opens, and
    no Windows PC keeps a port whose device has gone."""
    s.sim.stop()
    s.run(["reg", "delete", PORTS_KEY, "/v", "COM3", "/f"])
    s.wine.stop()


def set_log_pixels(s, dpi):
    """The prefix's screen scale, as Windows keeps it (96 is 100 %); the Wine
    server is ended so that the next one reads it."""
    status, output = s.run(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                            "/t", "REG_DWORD", "/d", str(dpi), "/f"])
    check(status == 0, "reg add LogPixels %d ended with %d: %s" % (dpi, status, output))
    s.wine.stop()


# The installed program's file holds the program's icon at every size from 16
# to 256 pixels; its Start Menu shortcut starts that file and shows its icon,
# and so does its entry among the installed programs (Windows Installer keeps
# a copy of the file for both and points them at it).
def check_program_icon(s, shortcut):
    def icon_sizes(path):
        status, output = s.run([s.args.wintool, "icons", path])
        return sorted(int(line.split("x")[0]) for line in output.split() if status == 0 and "x" in line)

    sizes = icon_sizes(PROGRAM_WIN)
    check(sizes == ICON_SIZES, "the installed program's icon has the sizes %s" % sizes)
    status, output = s.run([s.args.wintool, "shortcut", shortcut])
    fields = dict(line.split(" ", 1) for line in output.replace("\r", "").splitlines() if " " in line)
    check(status == 0 and fields.get("target", "").lower() == PROGRAM_WIN.lower(),
          "the Start Menu shortcut starts %r: %s" % (fields.get("target"), output))
    icon_file, _, index = fields.get("icon", "").rpartition(",")
    copy = s.unix(icon_file) if icon_file[1:3] == ":\\" else ""
    check(index == "0" and os.path.isfile(copy) and filecmp.cmp(copy, os.path.join(s.install_dir,
                                                                                   "vantor-assistant.exe"),
                                                                shallow=False),
          "the Start Menu shortcut's icon is %r, not the program's file" % fields.get("icon"))
    check(icon_sizes(icon_file) == ICON_SIZES, "the shortcut's icon file has no icon of every size")
    products = s.registry_entries(INSTALLER_PRODUCTS_KEY)
    product_icon = products[0].get("ProductIcon", "") if len(products) == 1 else ""
    check(product_icon.lower() == icon_file.lower(),
          "the installed programs' entry shows the icon %r, not the shortcut's %r" % (product_icon, icon_file))
    log("icon: the program's file holds %s pixels; the shortcut and the installed programs' entry show it (%s)"
        % (sizes, icon_file))


# The program at a scale (--scaled-dpi, 192 by default: 200 %), as Windows on
# a large display is set, on the Chinese system: the window is that many times
# its size at 96 dpi (client area, within 2 %), and a click where OK is at that
# scale sends "#clear" and the selection, byte-exact; the notice is scaled as
# well. The prefix is set back to 96 afterwards. (The size at 96 is the Chinese
# window's: under Wine at 96 dpi the English menu bar's font measures a line of
# 52 pixels, where the Chinese one, and the English one at every other scale,
# measures 17 to 19.)
def check_scaled_window(s, desktop, work, selected):
    dpi = s.args.scaled_dpi
    scale = dpi / BASE_DPI
    percent = round(scale * 100)
    set_log_pixels(s, dpi)
    s.sim.start()
    map_display_port(s)
    folder = os.path.join(work, "scaled")
    os.makedirs(folder, exist_ok=True)
    program = s.start([PROGRAM_WIN], cwd=folder, LANG="zh_CN.UTF-8", LOCPATH=s.locales)
    shell = wait_until("the window at %d %%" % percent, lambda: desktop.windows(name=SHELL_TITLE),
                       timeout=SLOW)[0]
    check(not desktop.notices(), "the start at %d %% showed a notice" % percent)
    sizes = client_sizes(s, SHELL_TITLE)
    base = s.chinese_client_at_base_dpi
    ratios = [measured / at_base for measured, at_base in zip(sizes["client"], base)]
    log("window at %d %% (LogPixels %d): client %dx%d, %.3f x %.3f times %dx%d at 96"
        % ((percent, dpi) + sizes["client"] + tuple(ratios) + base))
    check(all(abs(ratio - scale) <= SCALE_TOLERANCE * scale for ratio in ratios),
          "at %d %% the window's client area is %dx%d, not %.2f times %dx%d"
          % ((percent,) + sizes["client"] + (scale,) + base))
    desktop.xdotool("mousemove", "0", "0")
    time.sleep(1.0)
    if s.args.screenshots:
        desktop.screenshot_window(shell, os.path.join(s.args.screenshots, "wine-window-%d-zh_CN.png" % percent))

    x, y, width, height = desktop.geometry(shell)
    border = sizes["frame"][0]
    probes = len(s.sim.received())
    desktop.click(x + width - border - round(OK_FROM_RIGHT * scale),
                  y + height - border - round(OK_FROM_BOTTOM * scale))
    wait_until("the selection to arrive", lambda: len(s.sim.received()) >= probes + 1 + len(selected),
               timeout=SLOW)
    sent = s.sim.received()[probes:]
    texts = [e["text"] for e in sent]
    check(texts[0] == "#clear" and sorted(texts[1:]) == sorted("#" + n for n in selected),
          "OK at %d %% sent %r instead of #clear and %r" % (percent, texts, selected))
    check(all(e["verified"] and e["hex"] == hex_text(e["text"]) for e in sent),
          "a frame did not carry its text byte-exact: %s" % [(e["text"], e["hex"]) for e in sent])

    # The notice that follows, scaled. (The progress shown while sending has
    # the same title, and at this scale it is as wide as a notice at 100 %.)
    wanted = tuple(round(v * scale) for v in NOTICE_SIZE)

    def notice_clients():
        status, output = s.run([s.args.wintool, "client", TITLE])
        return [tuple(int(v) for v in line.split()[1].split("x"))
                for line in output.splitlines() if status == 0 and line.startswith("client")]
    try:
        wait_until("the notice after sending, %dx%d" % wanted, lambda: wanted in notice_clients(), timeout=SLOW)
    except Failure:
        raise Failure("the notice's client area at %d %% is %s, not %s" % (percent, notice_clients(), wanted))
    notice = max(desktop.notices(), key=desktop.width_or_zero)
    if s.args.screenshots:
        time.sleep(0.5)
        desktop.screenshot_window(notice, os.path.join(s.args.screenshots, "wine-notice-saved-%d-zh_CN.png" % percent))
    desktop.dismiss(notice, scale)
    wait_until("the notice and the window to close",
               lambda: not desktop.notices() and not desktop.windows(name=SHELL_TITLE))
    log("OK at %d %%: sent %s, byte-exact; the notice %dx%d" % ((percent, texts) + wanted))
    s.wine.stop()
    wait_exit(program)
    stop_display(s)
    set_log_pixels(s, BASE_DPI)


# A task that exists but is disabled starts nothing: --autostart status says off
# and why. Wine keeps the task's settings in its file, where the task is disabled
# here as the Task Scheduler would disable it; --autostart on enables it again.
def check_disabled_task_is_off(s):
    path = os.path.join(s.drive, TASK_FILE)
    with open(path, "rb") as task:
        data = task.read()
    check(data.count(b"<Enabled>true</Enabled>") == 1, "the task's settings hold no single Enabled: %r" % data)
    with open(path, "wb") as task:
        task.write(data.replace(b"<Enabled>true</Enabled>", b"<Enabled>false</Enabled>"))
    status, out, err = s.run_apart([PROGRAM_WIN, "--autostart", "status"])
    check(status == 0 and out.strip() == "off" and 'the task "Vantor Assistant" is disabled' in err,
          "--autostart status of a disabled task: exit %d, output %r, errors %r" % (status, out, err))
    status, output = s.autostart("on")
    check(status == 0, "--autostart on over a disabled task: %d %s" % (status, output))
    s.autostart_status("on")
    log("a disabled task: --autostart status says off (%s); --autostart on enables it again"
        % err.strip())


def choose_start_at_login(s, shell):
    """Opens the shell window's Setting menu (the first title of its menu bar)
    and clicks its fourth entry, "Start at login" (Add, Language, Port Setting
    come first; all entries are equally high)."""
    x, y, width, height = s.desktop.geometry(shell)
    sizes = client_sizes(s, SHELL_TITLE)
    border = sizes["frame"][0]
    client_top = y + height - border - sizes["client"][1]
    s.desktop.click(x + border + 20, client_top + 10)
    popups = wait_until("the Setting menu to open", lambda: popup_windows(s), timeout=SLOW)
    left, top, menu_width, menu_height = popups[0]
    s.desktop.click(left + menu_width // 2, top + menu_height * 7 // 8)
    wait_until("the Setting menu to close", lambda: not popup_windows(s), timeout=SLOW)


def popup_windows(s):
    status, output = s.run([s.args.wintool, "popup"])
    return [tuple(int(v) for v in line.split()) for line in output.splitlines()
            if status == 0 and len(line.split()) == 4]


# The program's own Start Menu shortcut is never listed: selected in setting.ini
# (as if chosen earlier), it is still not among the names OK sends.
def add_own_shortcut_to_selection(s):
    path = os.path.join(s.install_dir, "setting.ini")
    with open(path, encoding="ascii") as ini:
        lines = ini.read().splitlines()
    count = sum(1 for line in lines if line.startswith("app"))
    with open(path, "a", encoding="ascii") as ini:
        ini.write("app%d=%s\n" % (count, OWN_NAME))


def check_own_shortcut_not_sent(texts):
    check("#" + OWN_NAME not in texts,
          "the program's own Start Menu shortcut is in the list: OK sent %r" % texts)
    log("the program's own shortcut (%s) is not in the list, though selected in setting.ini"
        % SHORTCUT_NAME)


# --status asks the running instance over its channel.
def check_status_connected(s):
    status, output = s.run([PROGRAM_WIN, "--status"])
    # On Windows the device is the port itself, so the line names no device.
    lines = output.replace("\r\n", "\n").strip().splitlines()
    check(status == 0 and lines[-1:] == ["COM3 connected"],
          "--status while connected: %d %r" % (status, output))
    log("--status while connected: %r, status 0" % lines[-1])


def run_command_line(s, executable, arguments, elevated=True):
    """The installed command line as a script runs it: (exit status, standard
    output, standard error). The program is run by Wine's loader (cmd would not
    wait for a windowed program); the companion through cmd /c by the program's
    name without extension, quoted as cmd /c wants a quoted path (once more
    around the whole). Without elevation the command runs with the limited
    token. The standard error may also hold lines of Wine's own processes."""
    if executable == "companion":
        command = 'cmd /c ""%s" %s"' % (PROGRAM_STEM_WIN, " ".join(arguments))
    else:
        command = '"%s" %s' % (PROGRAM_WIN, " ".join(arguments))
    if executable == "program" and elevated:
        return s.run_apart([PROGRAM_WIN] + arguments)
    return s.run_apart([s.args.wintool, "run" if elevated else "limited", command])


def lines_of(text):
    return [line for line in text.replace("\r\n", "\n").splitlines() if line.strip()]


# The manual page's exit statuses from both executables, while the instance
# runs connected and the logon task is there. Without elevation, --autostart on
# and off say that an elevated prompt is needed and end with 4 (Wine's limited
# token says it is not elevated; Wine's scheduler would not refuse). --status
# from a process without elevation reaches the elevated instance's pipe: Wine
# enforces no integrity levels, so that the pipe's medium label is what lets
# it in is proven only on Windows (the label itself is read back by the
# backends' test).
EXIT_STATUS_ROWS = [
    # (arguments, elevated, exit status, the stream that answers: its only line
    # on the standard output, or one of the lines on the standard error, matches)
    # --version: the version text, then the build's commit on a second line.
    (["--version"], True, 0, "version", r"^Vantor Assistant v\d"),
    (["--frobnicate"], True, 1, "err", r"Unknown option 'frobnicate'"),
    (["--list-ports", "--find-display"], True, 2, "err", r"^Choose one of"),
    (["--status"], True, 0, "out", r"^COM3 connected$"),
    (["--autostart", "status"], True, 0, "out", r"^on$"),
    (["--status"], False, 0, "out", r"^COM3 connected$"),
    (["--autostart", "status"], False, 0, "out", r"^on$"),
    (["--autostart", "on"], False, 4, "err", r"needs an elevated prompt"),
    (["--autostart", "off"], False, 4, "err", r"needs an elevated prompt"),
]


def check_exit_statuses(s):
    for executable in ("program", "companion"):
        for arguments, elevated, expected, stream, pattern in EXIT_STATUS_ROWS:
            status, out, err = run_command_line(s, executable, arguments, elevated)
            what = "%s %s%s" % (executable, " ".join(arguments), "" if elevated else " (not elevated)")
            if stream == "out":
                answer = lines_of(out)
                said = len(answer) == 1 and re.search(pattern, answer[0])
            elif stream == "version":
                answer = lines_of(out)
                said = (len(answer) == 2 and re.search(pattern, answer[0])
                        and re.search(r"^commit ([0-9a-f]{40} \(.+\)|unknown)$", answer[1]))
            else:
                answer = [line for line in lines_of(err) if re.search(pattern, line)]
                said = bool(answer)
            check(status == expected and said, "%s: status %d, output %r, errors %r (expected %d and %s)"
                  % (what, status, out, err, expected, pattern))
            log("%s: status %d, %r" % (what, status, answer[0]))
    check(s.task_exists(), "a refused --autostart off removed the task")
    log("the exit statuses of the manual page from the program and its companion, with and without elevation")


def status_record(s):
    with open(os.path.join(s.install_dir, STATUS_FILE), encoding="utf-8") as f:
        return dict(line.rstrip("\r\n").split("=", 1) for line in f if "=" in line)


# The status file in the install folder, as an agent of another account reads
# it: the --status line and status, and its writer (a Windows process id and
# its creation time as a FILETIME count).
def check_status_file(s):
    record = status_record(s)
    check(record.get("line") == "COM3 connected" and record.get("code") == "0"
          and record.get("pid", "").isdigit() and record.get("started", "").isdigit()
          and record.get("changed", "").endswith("Z"),
          "the status file reads %r" % record)
    log("status file: %r" % record)


# The instance has ended with the Wine server and left its file behind: the
# companion, through cmd, says that it is stale and ends with 3. The new
# server numbers its processes afresh, so the writer's id may well name
# another process now: only its start time tells them apart.
def metric_samples(text):
    return dict(line.rsplit(" ", 1) for line in text.split("\n") if line and not line.startswith("#"))


# The companion's --status --metrics through cmd /c, as an agent's script runs
# it: exit status 0 whatever the state, "\n" line ends (the C runtime's text
# mode would write "\r\n"), the state's samples, and vantor_status_code the
# exit status of --status. Then the recipe's logon task's command, as the
# task gives it (but for the console host that hides it) and without
# elevation, writes the same samples into the metrics folder and leaves no
# temporary file (Wine keeps no task's action, so the command is run here).
def check_metrics(s, what, expected):
    status, out, err = run_command_line(s, "companion", ["--status", "--metrics"])
    check(status == 0 and "\r" not in out and out.endswith("\n"),
          "%s: --status --metrics: %d, output %r, errors %r" % (what, status, out, err))
    samples = metric_samples(out)
    plain, _, _ = run_command_line(s, "companion", ["--status"])
    check(samples.get("vantor_status_code") == str(plain),
          "%s: vantor_status_code %s, --status exits %d" % (what, samples.get("vantor_status_code"), plain))
    for name, value in expected.items():
        check(samples.get(name) == value, "%s: %s is %r, expected %r: %r" % (what, name, samples.get(name), value, out))

    exec_element = ElementTree.parse(METRICS_TASK).getroot().find("task:Actions/task:Exec", TASK_NAMESPACE)
    command = "%s %s" % (exec_element.findtext("task:Command", namespaces=TASK_NAMESPACE),
                         exec_element.findtext("task:Arguments", namespaces=TASK_NAMESPACE))
    # Wine's conhost serves only the consoles Wine itself opens, and runs no
    # command it is given: the command it hides on Windows is run here as it is.
    headless = "conhost.exe --headless "
    check(command.startswith(headless), "the task's command does not start with %r: %r" % (headless, command))
    command = command[len(headless):]
    folder = s.unix(METRICS_DIR_WIN)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    status, task_out, task_err = s.run_apart([s.args.wintool, "limited", command])
    names = sorted(os.listdir(folder))
    check(status == 0 and names == ["vantor-assistant.prom"],
          "%s: the task's command ended with %d and left %s: %r %r" % (what, status, names, task_out, task_err))
    with open(os.path.join(folder, names[0]), "rb") as written:
        text = written.read().decode()
    check("\r" not in text and metric_samples(text) == samples,
          "%s: the task wrote %r, the companion printed %r" % (what, text, out))
    log("%s: --status --metrics %s, status 0; the logon task's command wrote the same" % (what, expected))


def check_stale_status_file(s):
    record = status_record(s)
    status, out, err = run_command_line(s, "companion", ["--status"])
    expected = ('not running (stale status file: process %s, which wrote "COM3 connected" at %s, has ended)'
                % (record["pid"], record["changed"][:19] + "Z"))
    check(status == 3 and lines_of(out) == [expected],
          "the companion's --status on a stale file: %d, output %r, errors %r (expected %r)"
          % (status, out, err, expected))
    log("stale status file: %r, status 3" % expected)


# With the shell window hidden, a second start ends with status 0 and no notice,
# and the running instance's window comes back as the foreground window (Wine
# has no foreground lock: that the right the second start passes on is needed
# shows only on Windows). Cancel hides the window again. Returns the Linux
# process id of the running instance, read from its window.
def check_second_start_shows_window(s, where):
    desktop = s.desktop
    check(not desktop.windows(name=SHELL_TITLE), "the window is not hidden before the second start")
    second = s.start([PROGRAM_WIN], cwd=s.work)
    # A notice would keep the second start waiting for the user.
    wait_until("the second start to end", lambda: second.poll() is not None or desktop.notices(),
               timeout=SLOW)
    check(not desktop.notices(), "the second start %s showed a notice" % where)
    status = wait_exit(second)
    check(status == 0, "the second start %s ended with status %d" % (where, status))
    shell = wait_until("the window to come back", lambda: desktop.windows(name=SHELL_TITLE),
                       timeout=SLOW)[0]
    wait_until("the window to be the foreground window",
               lambda: s.run([s.args.wintool, "foreground"])[1].strip() == SHELL_TITLE, timeout=SLOW)
    instance = desktop.pid(shell)
    log("second start %s: status 0, no notice, the window is back as the foreground window" % where)
    x, y, width, height = desktop.geometry(shell)
    frame_right, frame_bottom = client_sizes(s, SHELL_TITLE)["frame"]
    desktop.click(x + width - frame_right - CANCEL_FROM_RIGHT,
                  y + height - frame_bottom - CANCEL_FROM_BOTTOM)
    wait_until("Cancel to hide the window", lambda: not desktop.windows(name=SHELL_TITLE),
               timeout=SLOW)
    return instance


# Without a tray host Windows still has a notification area (Wine's own); the
# second start brings the window back all the same. The tray host comes back
# afterwards.
def check_second_start_without_tray_host(s, desktop, processes):
    trayers = [p for p in processes.started if p.args[0] == "trayer" and p.poll() is None]
    check(len(trayers) == 1, "no single tray host to stop: %s" % trayers)
    command = trayers[0].args
    Processes.stop(trayers[0])
    wait_until("the tray host to go", lambda: not desktop.search("--name", "^panel$"))
    check_second_start_shows_window(s, "without a tray host")
    processes.start(command, env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until("the tray host", lambda: desktop.search("--name", "^panel$"))


# A running instance that does not answer (stopped, as a hung one would be):
# the second start gives up after its 2 s and shows the notice, then ends with 0.
def check_unanswered_second_start(s, instance):
    desktop = s.desktop
    with open("/proc/%d/cmdline" % instance, "rb") as cmdline:
        check(b"vantor-assistant.exe" in cmdline.read(),
              "process %d, read from the window, is not the program" % instance)
    os.kill(instance, signal.SIGSTOP)
    try:
        began = time.monotonic()
        second = s.start([PROGRAM_WIN], cwd=s.work)
        refusal = wait_until("the notice of a start the instance does not answer", desktop.notices,
                             timeout=SLOW)[0]
        waited = time.monotonic() - began
        if s.args.screenshots:
            time.sleep(0.5)
            desktop.screenshot_window(refusal, os.path.join(s.args.screenshots, "wine-refusal.png"))
        desktop.dismiss(refusal)
        status = wait_exit(second)
    finally:
        os.kill(instance, signal.SIGCONT)
    check(waited >= 2.0, "the notice came %.1f s after the start, before the 2 s answer time" % waited)
    check(status == 0, "the unanswered second start ended with status %d" % status)
    log("second start while the instance is stopped: the notice after %.1f s, status 0" % waited)


# A refused start killed while it shows its notice (and so holds the lock
# around the check): a later start is not kept waiting by the dead holder, and
# reaches the running instance, whose window comes back. The instance is
# stopped meanwhile so that the start is refused with the notice; once it
# resumes, it drops the request of the start that gave up.
def check_killed_refused_start(s, instance):
    desktop = s.desktop
    os.kill(instance, signal.SIGSTOP)
    try:
        refused = s.start([PROGRAM_WIN], cwd=s.work)
        notice = wait_until("the notice of the start to be killed", desktop.notices, timeout=SLOW)[0]
        holder = desktop.pid(notice)
        with open("/proc/%d/cmdline" % holder, "rb") as cmdline:
            check(b"vantor-assistant.exe" in cmdline.read(), "process %d, read from the notice, is not the program"
                  % holder)
        os.kill(holder, signal.SIGKILL)
        wait_until("the killed start to end", lambda: refused.poll() is not None, timeout=SLOW)
        wait_until("its notice to go", lambda: not desktop.notices(), timeout=SLOW)
    finally:
        os.kill(instance, signal.SIGCONT)
    began = time.monotonic()
    check_second_start_shows_window(s, "after a refused start was killed")
    took = time.monotonic() - began
    s.timings["start after a killed refused start (s)"] = round(took, 1)
    log("a start after a refused start was killed reached the instance in %.1f s" % took)


# The status file is replaced by a rename, which Windows refuses while a
# reader holds the file open without sharing it for deletion. First shown to
# hold under Wine too: a rename onto the held file is refused. The reader then
# keeps holding it, from before a start until well after the start's last
# change of state (longer than a writer that gives up after a few seconds
# would try); once it lets go, the file must be current within 10 s.
def hold_status_file(s):
    status_win = PROGRAM_WIN.rsplit("\\", 1)[0] + "\\" + STATUS_FILE
    holder = subprocess.Popen([s.wine.wine, s.args.wintool, "hold", status_win, "-"],
                              env=s.wine.environment(**s.env()), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, start_new_session=True)
    s.processes.started.append(holder)
    wait_until("the reader to hold the status file", lambda: holder.stdout.readline().strip() == b"held",
               timeout=SLOW)
    probe = os.path.join(s.install_dir, "status-probe.txt")
    with open(probe, "w") as f:
        f.write("probe\n")
    status, out, err = s.run_apart([s.args.wintool, "replace", status_win.replace(STATUS_FILE, "status-probe.txt"),
                                    status_win])
    os.remove(probe)
    check(status == 1 and out.startswith("refused"),
          "a rename onto the held status file was not refused: %d %r %r" % (status, out, err))
    log("Wine refuses a rename onto a file held without delete sharing (%s)" % out.strip())
    holder.held_at = time.monotonic()
    holder.record_before = status_record(s)
    return holder


def let_go_of_status_file(s, holder, line):
    # Past the last change: the writer has failed for longer than 5 s by now.
    time.sleep(6.0)
    check(status_record(s) == holder.record_before,
          "the status file changed while it was held: %r" % status_record(s))
    holder.stdin.close()
    wait_exit(holder)
    let_go = time.monotonic()
    record = wait_until("the status file to read %r" % line,
                        lambda: status_record(s).get("line") == line and status_record(s), timeout=10)
    took = time.monotonic() - let_go
    s.timings["status file current after a reader let go (s)"] = round(took, 1)
    log("status file held for %.1f s across a start, %r %.1f s after the reader let go"
        % (let_go - holder.held_at, record.get("line"), took))


# The add dialog's name field asks the system for its touch keyboard when it is
# tapped, also when the tap is what gives it the focus. Wine has no touch
# keyboard; what shows is the toolkit's request: the hidden caret its Windows
# platform plugin places at the cursor when it asks for the keyboard (read
# with GetGUIThreadInfo). A click on the read-only path field asks for
# nothing, and the click that then moves the focus to the name field asks.
def check_name_field_asks_for_keyboard(s):
    desktop = s.desktop
    if not desktop.windows(name=SHELL_TITLE):  # the stopped instance may have shown it on waking
        second = s.start([PROGRAM_WIN], cwd=s.work)
        check(wait_exit(second) == 0, "the second start that opens the window failed")
    shell = wait_until("the window", lambda: desktop.windows(name=SHELL_TITLE), timeout=SLOW)[0]
    x, y, width, height = desktop.geometry(shell)
    sizes = client_sizes(s, SHELL_TITLE)
    border = sizes["frame"][0]
    client_top = y + height - border - sizes["client"][1]
    desktop.click(x + border + 20, client_top + 10)
    popups = wait_until("the Setting menu to open", lambda: popup_windows(s), timeout=SLOW)
    left, top, menu_width, menu_height = popups[0]
    desktop.click(left + menu_width // 2, top + menu_height // 8)  # Add, the first entry
    dialog = wait_until("the add dialog", lambda: add_dialogs(desktop), timeout=SLOW)[0]
    # Wine's frame: even borders left, right and below, the title bar above.
    status, output = s.run([s.args.wintool, "client", TITLE])
    heights = [int(words[1].split("x")[1]) for words in (line.split() for line in output.splitlines())
               if len(words) == 4 and words[1].startswith("%dx" % ADD_DIALOG_WIDTH)]
    check(len(heights) == 1, "no single add dialog among the windows titled %r: %s" % (TITLE, output))
    dx, dy, dwidth, dheight = desktop.geometry(dialog)
    dborder = (dwidth - ADD_DIALOG_WIDTH) // 2
    origin = (dx + dborder, dy + dheight - dborder - heights[0])

    def caret():
        status, output = s.run([s.args.wintool, "caret", TITLE])
        check(status == 0, "wintool caret: %d %s" % (status, output))
        return output.strip() == "caret yes"

    row = (heights[0] - 2 * ADD_MARGIN - 2 * ADD_SPACING) / 3

    def click(x, row_index):
        desktop.click(origin[0] + x,
                      origin[1] + round(ADD_MARGIN + row_index * (row + ADD_SPACING) + row / 2))
        time.sleep(1.0)

    check(not caret(), "a caret before any click in the add dialog")
    click(ADD_PATH_X, 1)
    check(not caret(), "the read-only path field asked for the keyboard")
    click(ADD_NAME_X, 0)
    wait_until("the name field to ask for the keyboard", caret, timeout=SLOW)
    log("add dialog (client area %dx%d): a click that moves the focus into the name field asks "
        "for the touch keyboard (the toolkit's caret); the path field does not"
        % (ADD_DIALOG_WIDTH, heights[0]))
    click(ADD_CANCEL_X, 2)
    wait_until("Cancel to close the add dialog", lambda: not add_dialogs(desktop), timeout=SLOW)


def add_dialogs(desktop):
    """The program's windows titled as the add dialog is, wider than a notice: add dialogs."""
    return [w for w in desktop.windows(name=TITLE) if desktop.width_or_zero(w) > ADD_DIALOG_WIDTH]


def read_lines(path):
    try:
        with open(path, encoding="cp1252", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def wait_exit(process):
    try:
        return process.wait(SLOW)
    except subprocess.TimeoutExpired:
        raise Failure("a started program did not end")


def client_sizes(s, title):
    """Client area and frame of a window, measured by the system (GetClientRect)."""
    status, output = s.run([s.args.wintool, "client", title])
    check(status == 0, "no window titled %r: %s" % (title, output))
    words = output.split()
    client = tuple(int(v) for v in words[1].split("x"))
    outer = tuple(int(v) for v in words[3].split("x"))
    # Wine draws the frame itself; its borders are even left and right.
    border = (outer[0] - client[0]) // 2
    return {"client": client, "window": outer, "frame": (border, border)}


def docked_icons(desktop):
    """Windows that trayer has embedded: children of its panel small enough to be icons."""
    result = subprocess.run(["xwininfo", "-tree", "-name", "panel"], env=desktop.env,
                            capture_output=True, text=True, timeout=30)
    icons = []
    for line in result.stdout.splitlines():
        line = line.strip()
        if not line.startswith("0x") or "child" in line:
            continue
        geometry = line.split()[-2]  # WxH+X+Y
        size = geometry.split("+")[0]
        w, h = (int(v) for v in size.split("x"))
        if 8 <= w <= 64 and 8 <= h <= 64:
            icons.append((0, 0, w, h))
    return icons


def differing_pixels(path, reference):
    """How many pixels two screenshots of the same window in the same state differ
    in: only the texts differ between the languages."""
    result = subprocess.run(["compare", "-metric", "AE", path, reference, "null:"],
                            capture_output=True, text=True)
    try:
        return int(float(result.stderr.split()[0]))
    except (ValueError, IndexError):
        return -1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--msi", required=True)
    parser.add_argument("--version", required=True, help="the version the MSI carries")
    parser.add_argument("--deploy", required=True, help="the deploy folder, for the upgrade MSI")
    parser.add_argument("--make-msi", required=True, help="cmake/MakeMsi.cmake")
    parser.add_argument("--wxs-template", required=True)
    parser.add_argument("--display-sim", required=True)
    parser.add_argument("--wintool", required=True)
    parser.add_argument("--marker", required=True)
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--wineserver", default="/usr/lib/wine/wineserver64")
    parser.add_argument("--prefix", required=True, help="the Wine prefix (made when missing)")
    parser.add_argument("--screenshots", help="folder for screenshots of the window and notices")
    parser.add_argument("--scaled-dpi", type=int, default=192,
                        help="the prefix's LogPixels for the scaled pass (144: 150 %%, 288: 300 %%)")
    parser.add_argument("--failure-screenshot")
    args = parser.parse_args()

    if not os.path.exists(args.msi):
        print("skipped: %s is missing: scripts/build-windows.sh makes it" % args.msi)
        return SKIP
    missing = [f for f in (args.wintool, args.marker, args.wine) if not os.path.exists(f)]
    missing += [t for t in ("Xvfb", "trayer", "xdotool", "xwininfo", "compare", "wixl", "localedef")
                if not shutil.which(t)]
    if missing:
        print("FAIL: missing %s (scripts/install-deps.sh --windows installs them)" % ", ".join(missing))
        return 1
    try:
        hide_serial_devices()
    except (Failure, subprocess.CalledProcessError) as failure:
        print("FAIL: %s" % failure, flush=True)
        return 1
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    processes = Processes()
    # A 4K panel's screen: it holds the shell window with Wine's frame at up to
    # 300 %, wherever Wine places it.
    desktop = WineDesktop(processes, screen="3840x2160x24")
    work = tempfile.mkdtemp(prefix="vantor-wine-e2e-")
    began = time.monotonic()
    setup = None
    try:
        setup = run(args, processes, desktop, work)
        log("timings: " + ", ".join("%s %.1f s" % kv for kv in setup.timings.items()))
        log("PASS in %.1f s" % (time.monotonic() - began))
        return 0
    except Exception as failure:  # noqa: BLE001 - every failure ends the same way
        print("FAIL: %s" % failure, flush=True)
        if args.failure_screenshot and desktop.env:
            desktop.screenshot(args.failure_screenshot)
        for name in ("sim.out",):
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("---- %s ----\n%s" % (name, f.read()[-3000:]))
        return 1
    finally:
        # The Wine server lets go of the pseudo-terminal before its far end closes.
        wine = Wine(args.wine, args.wineserver, args.prefix)
        try:
            wine.run(["reg", "delete", PORTS_KEY, "/v", "COM3", "/f"], 60)
        except Exception as error:  # a prefix that never came up has nothing to remove
            print("could not remove COM3 from the prefix's registry: %s" % error)
        wine.stop()
        processes.stop_all()
        link = os.path.join(args.prefix, "dosdevices", "com3")
        if os.path.lexists(link):
            os.remove(link)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
