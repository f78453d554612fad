#!/usr/bin/env python3
"""The whole exchange, end to end: the real program under Xvfb with a tray host
(trayer), driven with xdotool, against the display simulator on a
pseudo-terminal.

  first start shows the window -> OK sends the restored selection ->
  a request starts the selected program (another one is refused) ->
  a second start brings the hidden window back, with the input focus, and ends
  with status 0 without a notice (again after Cancel) -> Exit from the tray
  menu, status 0.

The program keeps setting.ini and ops_log.txt beside its executable, so it runs
from a copy in a private folder. Every process started here is ended and
waited for, also when a step fails. Exit status 77 means a tool is missing.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "Vantor Assistant"
SHELL_TITLE = TITLE + " v3.0.2.20160104"
PROGRAM_CLASS = "vantor-assistant"
# Where the list window's OK and Cancel buttons sit, from the window's bottom-right corner:
# Cancel is 15 from the right edge, OK 10 left of it, both 140 x 30, centred in a 60-high bar.
OK_FROM_RIGHT = 15 + 140 + 10 + 70
OK_FROM_BOTTOM = 30
CANCEL_FROM_RIGHT = 15 + 70
CANCEL_FROM_BOTTOM = 30
SEND_PAUSE_MS = 500
# The notice window's fixed size; the progress shown while sending has the same title.
NOTICE_SIZE = (306, 150)
TIMEOUT = 30.0  # generous: every step normally takes about a second


class Failure(Exception):
    pass


def wait_until(what, predicate, timeout=TIMEOUT, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Processes:
    """Every process this test starts; stop_all ends and reaps them."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    @staticmethod
    def stop(process, grace=5.0):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def stop_all(self):
        for process in reversed(self.started):
            if process.stdin:
                process.stdin.close()
            self.stop(process)


class Desktop:
    """An X display, with a notification area unless `tray` is false. With
    `keep_resources` the server keeps its X resources (set_resources) when its
    last client leaves, as a desktop session's server does."""

    def __init__(self, processes, screen="1024x768x24", tray=True, keep_resources=False, dpi=96):
        self.processes = processes
        self.screen = screen
        self.tray = tray
        self.keep_resources = keep_resources
        # The physical size the screen reports, as dots per inch: a monitor's
        # size, which is no setting of the user's (the desktop's scale is Xft.dpi).
        self.dpi = dpi
        self.env = None
        self.own = []

    def start(self):
        read_end, write_end = os.pipe()
        self.own.append(self.processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-dpi", str(self.dpi),
             "-nolisten", "tcp"] + (["-noreset"] if self.keep_resources else []),
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)
        if not self.tray:
            return
        self.own.append(self.processes.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "120", "--heighttype", "pixel", "--height", "32"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until("the notification area", lambda: self.search("--name", "^panel$"))

    def stop(self):
        """Ends this desktop's server and notification area (the programs on it first)."""
        for process in reversed(self.own):
            Processes.stop(process)
        self.own = []

    def set_resources(self, text):
        """Merges X resources ("Xft.dpi: 192") into the server's, as a desktop
        session sets them; programs started afterwards read them."""
        subprocess.run(["xrdb", "-merge"], input=text, env=self.env, text=True, check=True,
                       timeout=TIMEOUT)

    def set_work_area(self, x, y, width, height):
        """Sets the work area (_NET_WORKAREA) a desktop's panels leave, as a
        window manager announces it."""
        subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                        "%d, %d, %d, %d" % (x, y, width, height)], env=self.env, check=True, timeout=TIMEOUT)

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                                text=True, timeout=TIMEOUT)
        return result.stdout.strip()

    def search(self, *criteria):
        return self.xdotool("search", "--onlyvisible", *criteria).split()

    def geometry(self, window):
        fields = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).splitlines())
        return tuple(int(fields[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def name(self, window):
        return self.xdotool("getwindowname", window)

    def pid(self, window):
        text = self.xdotool("getwindowpid", window)
        return int(text) if text.isdigit() else None

    def windows(self, pid=None, name=None):
        """Visible windows of the program, optionally of one process or with one title."""
        found = []
        for window in self.search("--class", PROGRAM_CLASS):
            if pid is not None and self.pid(window) != pid:
                continue
            if name is not None and self.name(window) != name:
                continue
            found.append(window)
        return found

    def notices(self, pid):
        return [w for w in self.windows(pid=pid, name=TITLE)
                if self.geometry(w)[2:] == NOTICE_SIZE]

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", str(button))

    def focus(self):
        """The X window that has the input focus (there is no window manager to ask)."""
        return self.xdotool("getwindowfocus", "-f")

    def press_return_in(self, window):
        self.xdotool("windowfocus", window)
        self.xdotool("key", "Return")

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env,
                       capture_output=True, timeout=TIMEOUT)


class Simulator:
    """display-sim on a pseudo-terminal whose link is `link` (by default COM1 of
    a private ports folder, or a COM port of a Wine prefix); requests go in on its stdin.
    `options` go to display-sim as they are (--no-answer: a silent port)."""

    def __init__(self, processes, binary, folder, link=None, options=()):
        self.processes = processes
        self.binary = binary
        self.json_path = os.path.join(folder, "sim.jsonl")
        self.out_path = os.path.join(folder, "sim.out")
        self.link = link or os.path.join(folder, "ports", "COM1")
        self.options = list(options)
        self.process = None

    def start(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        with open(self.out_path, "w") as out:
            # UTF-8, so that requests typed with Chinese names are encoded as such.
            self.process = self.processes.start(
                [self.binary, "--pty", self.link, "--json", self.json_path] + self.options,
                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        wait_until("the simulator's line", lambda: any(
            e["event"] == "ready" for e in self.events()))
        return self

    def stop(self):
        if self.process:
            self.process.stdin.close()
            Processes.stop(self.process)
            self.process = None
        if os.path.lexists(self.link):
            os.remove(self.link)

    def events(self):
        try:
            with open(self.json_path) as source:
                return [json.loads(line) for line in source if line.strip()]
        except FileNotFoundError:
            return []

    def received(self):
        return [e for e in self.events() if e["event"] == "received"]

    def probes(self):
        """The probe words received so far."""
        word = next(e for e in self.events() if e["event"] == "ready")["probe_word"]
        return [e for e in self.received() if e["text"] == word]

    def request(self, name):
        self.process.stdin.write((name + "\n").encode())
        self.process.stdin.flush()


class Program:
    """Copies of the program's files in a private folder, and how to start it there."""

    def __init__(self, processes, desktop, binary, folder):
        self.processes = processes
        self.desktop = desktop
        self.folder = folder
        self.app_dir = os.path.join(folder, "app")
        self.work_dir = os.path.join(folder, "work")
        self.started_dir = os.path.join(folder, "started")
        self.tmp_dir = os.path.join(folder, "tmp")
        self.binary = os.path.join(self.app_dir, os.path.basename(binary))
        # The root the program looks for its instance folder under
        # (VANTOR_INSTANCE_ROOT): the guard and the channel are this run's own.
        self.instance_root = os.path.join(folder, "fsroot")
        for sub in ("app", "work", "started", "ports", "data/applications", "system", "config",
                    "runtime", "tmp", "fsroot/tmp"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        shutil.copy2(binary, self.binary)
        # The link library travels with the program, as it would be installed.
        source_dir = os.path.dirname(os.path.abspath(binary))
        for name in os.listdir(source_dir):
            if name.startswith("libopslink"):
                shutil.copy2(os.path.join(source_dir, name), self.app_dir, follow_symlinks=False)

    def add_menu_entry(self, name):
        path = os.path.join(self.folder, "data", "applications", name.lower() + ".desktop")
        with open(path, "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName={}\nExec=touch {}\n".format(
                name, self.marker(name)))
        return path

    def marker(self, name):
        return os.path.join(self.started_dir, name)

    def write_settings(self, text):
        with open(os.path.join(self.app_dir, "setting.ini"), "w") as ini:
            ini.write(text)

    def read_file(self, name):
        with open(os.path.join(self.app_dir, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def env(self):
        """The program's environment: this run's private folders, ports and instance root."""
        env = dict(self.desktop.env)
        for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "QT_QPA_PLATFORM",
                     "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update({
            "LANG": "C",
            "VANTOR_PORTS": os.path.join(self.folder, "ports"),
            "XDG_DATA_HOME": os.path.join(self.folder, "data"),
            "XDG_DATA_DIRS": os.path.join(self.folder, "system"),
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.folder, "runtime"),
            "TMPDIR": self.tmp_dir,
            # The single-instance guard's keys and the channel to the running
            # instance live under this root: instances started by other test
            # runs on this computer stay out of reach, as another user's would.
            "VANTOR_INSTANCE_ROOT": self.instance_root,
            "LD_LIBRARY_PATH": self.app_dir,
        })
        return env

    def start(self, tag, extra_env=None):
        with open(os.path.join(self.folder, tag + ".out"), "w") as out:
            return self.processes.start([self.binary], cwd=self.work_dir, env=dict(self.env(), **(extra_env or {})),
                                        stdout=out, stderr=subprocess.STDOUT)


class Port(Simulator):
    """display-sim on COM`number` of the program's ports folder, with its
    events in a folder of its own named `tag`; `options` as for display-sim
    (--no-answer: a silent port, or a display whose controller is off)."""

    def __init__(self, processes, binary, folder, tag, number, *options):
        own = os.path.join(folder, tag)
        os.makedirs(own, exist_ok=True)
        super().__init__(processes, binary, own, link=os.path.join(folder, "ports", "COM%d" % number),
                         options=options)


def status(program):
    """--status of this user's running instance: its exit status, its line and how long it took."""
    start = time.monotonic()
    result = subprocess.run([program.binary, "--status"], env=program.env(), capture_output=True, text=True,
                            timeout=30)
    return result.returncode, result.stdout.strip(), time.monotonic() - start


def dismiss_notice(desktop, pid, what):
    notice = wait_until(what, lambda: desktop.notices(pid), timeout=60)[0]
    desktop.press_return_in(notice)
    wait_until(what + " to close", lambda: not desktop.notices(pid))


def tray_icon(desktop, pid):
    return wait_until("the tray icon", lambda: [
        w for w in desktop.windows(pid=pid)
        if desktop.geometry(w)[1] < 32 and desktop.geometry(w)[2] < 64])[0]


def shell_window(desktop, pid):
    found = desktop.windows(pid=pid, name=SHELL_TITLE)
    return found[0] if found else None


def click_cancel(desktop, window):
    x, y, width, height = desktop.geometry(window)
    desktop.click(x + width - CANCEL_FROM_RIGHT, y + height - CANCEL_FROM_BOTTOM)


def wait_exit(process, what):
    try:
        return process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(what + " did not end")


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(args, folder, processes, desktop):
    desktop.start()

    program = Program(processes, desktop, args.program, folder)
    entry = program.add_menu_entry("Marker")
    program.add_menu_entry("Other")
    program.write_settings("[AppName]\napp0=Marker\n")

    sim = Simulator(processes, args.display_sim, folder)
    sim.start()

    # 1. The first start in a working directory shows the window.
    # The single-instance guard is this run's own (its instance folder is
    # under the run's folder), so that another run on the computer does not count.
    first = program.start("first")
    wait_until("the window of the first start",
               lambda: first.poll() is not None or desktop.notices(first.pid)
               or desktop.windows(pid=first.pid, name=SHELL_TITLE))
    check(first.poll() is None and not desktop.notices(first.pid),
          "the first start showed a notice or ended (see first.out)")
    shell = desktop.windows(pid=first.pid, name=SHELL_TITLE)[0]
    check(sim.probes(),
          "the window came up without probing the simulator")
    print("first start: window shown, display found on COM1")

    # 2. OK sends "#clear" and the selection restored from setting.ini.
    x, y, width, height = desktop.geometry(shell)
    probes = len(sim.received())
    desktop.click(x + width - OK_FROM_RIGHT, y + height - OK_FROM_BOTTOM)
    wait_until("the selection to arrive", lambda: len(sim.received()) >= probes + 2)
    notice = wait_until("the notice after sending", lambda: desktop.notices(first.pid))[0]
    sent = sim.received()[probes:]
    check([e["text"] for e in sent] == ["#clear", "#Marker"] and all(e["verified"] for e in sent),
          "OK sent {} instead of #clear, #Marker".format([e["text"] for e in sent]))
    gap = sent[1]["t_ms"] - sent[0]["t_ms"]
    check(gap >= SEND_PAUSE_MS - 100, "names followed #clear after {} ms".format(gap))
    desktop.press_return_in(notice)
    wait_until("the notice and the window to close",
               lambda: not desktop.windows(pid=first.pid, name=TITLE)
               and not desktop.windows(pid=first.pid, name=SHELL_TITLE))
    check("app0=Marker" in program.read_file("setting.ini"), "the selection was not saved")
    print("OK: sent #clear, #Marker {} ms apart; notice closed with Return".format(gap))

    # 3. A request for the selected program starts it; another program is refused.
    sim.request("Marker")
    wait_until("the requested program to start", lambda: os.path.exists(program.marker("Marker")))
    sim.request("Other")
    expected_log = ["#Marker.................",
                    ".........app name Marker app path " + entry,
                    "#Other.................",
                    ".........app name Other not selected, not started"]
    wait_until("the refusal in the launcher log",
               lambda: program.read_file("ops_log.txt").splitlines() == expected_log)
    time.sleep(1.0)
    check(not os.path.exists(program.marker("Other")), "an unselected program was started")
    print("requests: Marker started, Other refused; ops_log.txt as expected")

    # 4. With the window hidden (by OK, then by Cancel), a second start brings
    # it back, raised and with the input focus, and ends with status 0. A
    # notice would keep it running (it waits for the user), so its end shows
    # that there was none.
    for round, hidden_by in ((1, "OK"), (2, "Cancel")):
        second = program.start("second-%d" % round)
        status = wait_exit(second, "the second start (a notice keeps it waiting)")
        check(status == 0, "the second start ended with status {}".format(status))
        check(not desktop.windows(pid=second.pid), "the second start showed a window of its own")
        window = wait_until("the first instance's window", lambda: shell_window(desktop, first.pid))
        wait_until("the window to take the input focus", lambda: desktop.focus() == window)
        check(first.poll() is None, "the first instance ended")
        print("second start after {}: status 0, the first instance's window is back with the "
              "input focus".format(hidden_by))
        if round == 1:
            click_cancel(desktop, window)
            wait_until("Cancel to hide the window", lambda: not shell_window(desktop, first.pid))

    # 5. Exit from the tray icon's menu ends the program with status 0.
    icon = tray_icon(desktop, first.pid)
    ix, iy, iwidth, iheight = desktop.geometry(icon)
    known = set(desktop.windows(pid=first.pid))
    desktop.click(ix + iwidth // 2, iy + iheight // 2, button=3)
    # A tool tip may come up beside the menu: the menu is the larger window.
    opened = wait_until("the tray menu", lambda: [
        desktop.geometry(w) for w in desktop.windows(pid=first.pid) if w not in known])
    mx, my, mwidth, mheight = max(opened, key=lambda g: g[2] * g[3])
    desktop.click(mx + mwidth // 2, my + mheight - 12)  # Exit is the last entry
    status = wait_exit(first, "the program after Exit")
    check(status == 0, "Exit ended the program with status {}".format(status))
    print("Exit from the tray menu: status 0")


def run_on_desktop(run, description, tray=True, tools=(), **desktop_options):
    """The whole test as the command line starts it: `run(args, folder,
    processes, desktop)` against the program and the simulator named there, on
    a private desktop (with a notification area when `tray`; further Desktop
    options as given) and in a private folder, which are gone afterwards. The
    outputs (*.out) of the processes show when a step fails. `tools` are
    programs the test needs besides the desktop's."""
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--display-sim", required=True)
    parser.add_argument("--screenshot", help="where to save the screen when a step fails")
    args = parser.parse_args()

    tools = (("Xvfb", "trayer", "xdotool") if tray else ("Xvfb", "xdotool")) + tuple(tools)
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return SKIP

    processes = Processes()
    desktop = Desktop(processes, tray=tray, **desktop_options)
    folder = tempfile.mkdtemp(prefix="vantor-e2e-")
    try:
        run(args, folder, processes, desktop)
        print("PASS")
        return 0
    except Failure as failure:
        print("FAIL: {}".format(failure))
        if args.screenshot and desktop.env:
            desktop.screenshot(args.screenshot)
            print("screen saved in " + args.screenshot)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".out"):
                with open(os.path.join(folder, name), errors="replace") as f:
                    print("---- {} ----\n{}".format(name, f.read()[-3000:]))
        return 1
    finally:
        processes.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__))
