#!/usr/bin/env python3
"""Installs the Debian package on this machine for real, runs it, and removes it.

The package is built with cpack into a private folder and installed with
apt-get. Then the program is started as a login session starts it: the
command of the installed autostart entry, found on an ordinary PATH, in a
fresh home folder, against the installed display-sim on COM3 of a private
ports folder. Each start must find the display, start the program selected
in the per-user setting.ini when the display asks for it, and write its files
only into the per-user folders. Then the package is removed without
purging, as most people remove it: its autostart entry stays, and another copy
of the program must say that it does not start at login. Whatever happens,
the program and the simulator are ended and the package is purged again.

Exits 77 (skipped) when not run as root, when a tool is missing, or when the
package is already on this machine in any state (the test would otherwise
replace or remove somebody's installation).
"""

import argparse
import configparser
import contextlib
import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOLS = ("apt-get", "dpkg", "dpkg-deb", "dpkg-query", "ldconfig")
# Serialises this test across build folders and worktrees of this machine:
# two copies would install over and purge under each other.
MACHINE_LOCK = "/run/lock/vantor-assistant-package-test.lock"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y"]
# What a login session's PATH holds on Debian.
LOGIN_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
# What the program prints once its shell window exists (no notification area
# under the offscreen platform).
READY_LINE = "No notification area"
# The program the display asks for, and the name it has in the menu.
MARKER = "InstallMarker"
# The name of the package's own menu entry.
OWN_MENU_NAME = "Vantor Assistant"
# Every file or folder the program keeps.
PROGRAM_FILES = ("setting.ini", "ops_log.txt", "quarnel.txt", "log.txt", "opscontrol")

failures = []


class CaseFailed(Exception):
    """A step after which the rest of a case cannot be checked."""


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def require(condition, message):
    if not check(condition, message):
        raise CaseFailed(message)


sigterm_deferring = False
sigterm_pending = False


def on_sigterm(*_):
    global sigterm_pending
    if sigterm_deferring:
        sigterm_pending = True
    else:
        sys.exit("ended by SIGTERM")


@contextlib.contextmanager
def sigterm_deferred():
    """Lets an apt-get run finish: ended halfway, it leaves dpkg's state half done."""
    global sigterm_deferring
    sigterm_deferring = True
    try:
        yield
    finally:
        sigterm_deferring = False
        if sigterm_pending:
            sys.exit("ended by SIGTERM")


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kwargs).stdout


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def package_status(name):
    """dpkg's status of the package: 'not-installed' when dpkg does not know it."""
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Status}", name],
                            text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if result.returncode != 0 or result.stdout.startswith("un"):
        return "not-installed"
    return result.stdout.split("|", 1)[1]


def build_package(args, out_dir):
    """cpack into a folder of its own, so the build folder's package is left as it is."""
    result = subprocess.run([args.cpack, "-G", "DEB", "-B", out_dir], cwd=args.build_dir,
                            text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
    if result.returncode != 0 or len(debs) != 1:
        print(result.stdout)
        sys.exit("cpack did not make one package in " + out_dir)
    return os.path.join(out_dir, debs[0])


def other_packages_apt_would_install(deb):
    """The packages besides ours that installing the file would bring in."""
    output = run(["apt-get", "-s", "-o", "Debug::NoLocking=1", "install",
                  "--no-install-recommends", deb])
    return [m.group(1) for m in re.finditer(r"^Inst (\S+)", output, re.M)
            if m.group(1) != os.path.basename(deb).split("_")[0]]


def autostart_command(entry):
    """The Exec line of a desktop entry, split as the desktop does (no field codes here)."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    command = shlex.split(parser["Desktop Entry"]["Exec"])
    require(command and not any(word.startswith("%") for word in command),
            "the autostart entry's Exec line is a plain command: {}".format(command))
    return command


def tree(root):
    """Every path under root (relative), with a stamp that changes when a file is written."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            found[os.path.relpath(path, root)] = (info.st_mtime_ns, info.st_size)
    return found


def end_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)


def sim_events(path, event):
    events = []
    for line in read_text(path).splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue  # still being written
        if record.get("event") == event:
            events.append(record)
    return events


def run_case(args, xdg_variables):
    title = "XDG variables set" if xdg_variables else "default folders"
    print("== start as the autostart entry does, {} ==".format(title), flush=True)
    with tempfile.TemporaryDirectory(prefix="package-install-") as root:
        home = os.path.join(root, "home")
        ports = os.path.join(root, "ports")
        runtime = os.path.join(root, "runtime")
        tmp_dir = os.path.join(root, "tmp")
        started = os.path.join(root, "started")
        # What the program takes for the home folder when it looks for its
        # instance folder (VANTOR_INSTANCE_ROOT): it makes the folder under it.
        instance_root = os.path.join(root, "fsroot")
        for folder in (home, ports, runtime, tmp_dir, started, os.path.join(instance_root, "tmp")):
            os.makedirs(folder)
        os.chmod(runtime, 0o700)

        if xdg_variables:
            config_base = os.path.join(root, "xdg-config")
            state_base = os.path.join(root, "xdg-state")
        else:
            config_base = os.path.join(home, ".config")
            state_base = os.path.join(home, ".local", "state")
        config_dir = os.path.join(config_base, args.name)
        state_dir = os.path.join(state_base, args.name)

        # The user's menu holds the marker program, and the user selected it earlier.
        write_text(os.path.join(home, ".local/share/applications/vantor-install-marker.desktop"),
                   "[Desktop Entry]\nType=Application\nName={}\nExec=touch {}/{}\n"
                   .format(MARKER, started, MARKER))
        # The program's own menu entry is selected too: it is not in the catalogue,
        # so a request for it starts nothing (it would only start a second instance).
        write_text(os.path.join(config_dir, "setting.ini"),
                   "[AppName]\napp0={}\napp1={}\n".format(MARKER, OWN_MENU_NAME))
        watched = [home] + ([config_base, state_base] if xdg_variables else [])
        before = {folder: tree(folder) for folder in watched}
        bindir_before = set(os.listdir(args.bindir))

        env = {
            "PATH": LOGIN_PATH, "HOME": home, "USER": "root", "LOGNAME": "root",
            "LANG": "C", "TMPDIR": tmp_dir, "XDG_RUNTIME_DIR": runtime,
            "VANTOR_INSTANCE_ROOT": instance_root,
            "QT_QPA_PLATFORM": "offscreen",
            "VANTOR_PORTS": ports,
            # Closes a notice, should one show, and logs it.
            "QT_PLUGIN_PATH": args.plugin_dir,
            "QT_QPA_GENERIC_PLUGINS": "noticecloser:" + os.path.join(root, "notices"),
        }
        if xdg_variables:
            env.update(XDG_CONFIG_HOME=config_base, XDG_STATE_HOME=state_base)

        command = autostart_command(os.path.join(args.sysconfdir, "xdg/autostart",
                                                 args.name + ".desktop"))
        executable = shutil.which(command[0], path=LOGIN_PATH)
        require(executable == os.path.join(args.bindir, args.name),
                "the autostart command {} is the installed program: {}".format(command[0], executable))

        sim_json = os.path.join(root, "sim.jsonl")
        sim_out = open(os.path.join(root, "sim.out"), "w")
        program_out = open(os.path.join(root, "program.out"), "w")
        sim = program = None
        try:
            # The package's own simulator plays the display.
            sim = subprocess.Popen([os.path.join(args.bindir, "display-sim"), "--pty",
                                    os.path.join(ports, "COM3"), "--json", sim_json],
                                   stdin=subprocess.PIPE, stdout=sim_out, stderr=subprocess.STDOUT,
                                   env={"PATH": LOGIN_PATH, "HOME": home, "LANG": "C",
                                        "TMPDIR": tmp_dir},
                                   cwd=root)
            require(wait_until(lambda: sim_events(sim_json, "ready"), 10),
                    "display-sim is ready: " + read_text(sim_out.name))
            probe = re.search(r'probe word "([^"]*)"', read_text(sim_out.name))
            require(probe, "display-sim names its probe word: " + read_text(sim_out.name))

            program = subprocess.Popen(command, executable=executable, cwd=home, env=env,
                                       stdin=subprocess.DEVNULL, stdout=program_out,
                                       stderr=subprocess.STDOUT)
            require(wait_until(lambda: READY_LINE in read_text(program_out.name)
                               or program.poll() is not None, 30)
                    and program.poll() is None,
                    "the program comes up: " + read_text(program_out.name))
            output = read_text(program_out.name)
            layout = ("Installed copy: setting.ini in {0}, ops_log.txt in {1}, running in {1}"
                      .format(config_dir, state_dir))
            check(layout in output, "the program says it is the installed copy ({}):\n{}"
                  .format(layout, output))
            maps = read_text("/proc/{}/maps".format(program.pid))
            check(os.path.join(args.libdir, args.soname) in maps,
                  "the program runs on the installed {}".format(args.soname))

            # Found the display: the probe arrived and was answered.
            require(wait_until(lambda: any(e.get("text") == probe.group(1)
                                           for e in sim_events(sim_json, "received")), 15),
                    "display-sim received the probe: " + read_text(sim_out.name))
            require(wait_until(lambda: any(e.get("why") == "answer"
                                           for e in sim_events(sim_json, "sent")), 5),
                    "display-sim answered the probe: " + read_text(sim_out.name))

            # The running instance answers the command line.
            status = subprocess.run([executable, "--status"], env=env, cwd=home, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            device = os.path.realpath(os.path.join(ports, "COM3"))
            check(status.returncode == 0 and status.stdout == "COM3 connected ({})\n".format(device),
                  "--status says the display is connected: {} {!r}".format(status.returncode,
                                                                          status.stdout))

            # The display asks for the program itself, then for the selected program; only
            # the second starts.
            sim.stdin.write((OWN_MENU_NAME + "\n").encode())
            sim.stdin.write((MARKER + "\n").encode())
            sim.stdin.flush()
            asked = time.monotonic()
            marker = os.path.join(started, MARKER)
            if check(wait_until(lambda: os.path.exists(marker), 15),
                     "the requested program started:\nprogram:\n{}\ndisplay-sim:\n{}".format(
                         read_text(program_out.name), read_text(sim_out.name))):
                print("display found on COM3; {} started {:.0f} ms after the request was "
                      "written".format(MARKER, (time.monotonic() - asked) * 1000), flush=True)
            ops_log = os.path.join(state_dir, "ops_log.txt")
            check(wait_until(lambda: "app name {} app path".format(MARKER) in read_text(ops_log), 5),
                  "ops_log.txt in the state folder records the start: " + read_text(ops_log))
            lines = read_text(ops_log).splitlines()
            check([line for line in lines if line.startswith("#")][:2]
                  == ["#{}.................".format(OWN_MENU_NAME), "#{}.................".format(MARKER)]
                  and ".........app name {} selected but in no list, not started".format(OWN_MENU_NAME) in lines
                  and not any(line.startswith(".........app name {} app path".format(OWN_MENU_NAME))
                              for line in lines),
                  "the program's own menu entry is not in the catalogue: " + read_text(ops_log))
            check(program.poll() is None, "the program still runs after serving the request")
        finally:
            for process in (program, sim):
                if process:
                    end_process(process)
            sim_out.close()
            program_out.close()

        check(read_text(os.path.join(root, "notices")) == "",
              "no notice showed: " + read_text(os.path.join(root, "notices")))

        # Each file in its per-user folder; the state folder made private.
        check(os.path.isfile(os.path.join(config_dir, "setting.ini")),
              "setting.ini is in " + config_dir)
        for name in ("ops_log.txt", "quarnel.txt", "log.txt"):
            check(os.path.isfile(os.path.join(state_dir, name)), "{} is in {}".format(name, state_dir))
        check(os.path.isdir(state_dir) and os.stat(state_dir).st_mode & 0o777 == 0o700,
              "the state folder has mode 0700")

        # Nothing anywhere else: not in the home folder, not beside the executable.
        check(sorted(os.listdir(home)) == ([".local"] if xdg_variables else [".config", ".local"]),
              "the home folder's top level holds only the per-user folders: {}".format(
                  sorted(os.listdir(home))))
        for folder in watched:
            changed = sorted(path for path, stamp in tree(folder).items()
                             if before[folder].get(path) != stamp)
            outside = [path for path in changed
                       if not any(os.path.join(folder, path) == d
                                  or os.path.join(folder, path).startswith(d + os.sep)
                                  or d.startswith(os.path.join(folder, path) + os.sep)
                                  for d in (config_dir, state_dir))]
            check(not outside, "written in {} only inside the per-user folders: also {}"
                  .format(folder, outside))
        for name in PROGRAM_FILES:
            path = os.path.join(args.bindir, name)
            if name in bindir_before or not os.path.lexists(path):
                continue
            check(False, "nothing written beside the executable: {}".format(path))
            # Not the package's: the purge would leave it on the machine.
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)


def check_autostart(args):
    """--autostart of the installed program, for a user whose config folder is new:
    the package's system-wide entry starts it; off hides that entry with the
    user's own Hidden=true entry, on removes it again."""
    print("== start at login, through --autostart ==", flush=True)
    with tempfile.TemporaryDirectory(prefix="package-autostart-") as root:
        config = os.path.join(root, "config")
        user_entry = os.path.join(config, "autostart", args.name + ".desktop")
        env = {"PATH": LOGIN_PATH, "HOME": root, "LANG": "C", "XDG_CONFIG_HOME": config,
               "XDG_STATE_HOME": os.path.join(root, "state"),
               "XDG_CONFIG_DIRS": os.path.join(args.sysconfdir, "xdg")}
        program = os.path.join(args.bindir, args.name)

        def autostart(value):
            result = subprocess.run([program, "--autostart", value], env=env, cwd=root,
                                    capture_output=True, text=True, timeout=60)
            check(result.returncode == 0, "--autostart {} ends with 0: {} {}".format(
                value, result.returncode, result.stderr))
            return result.stdout.strip()

        check(autostart("status") == "on", "the installed program starts at login by default")
        autostart("off")
        check(autostart("status") == "off", "--autostart off switches it off")
        hidden = configparser.ConfigParser(interpolation=None)
        hidden.read(user_entry)
        check(hidden.get("Desktop Entry", "Hidden", fallback="") == "true",
              "--autostart off hides the package's entry: " + read_text(user_entry))
        autostart("on")
        check(autostart("status") == "on" and not os.path.exists(user_entry),
              "--autostart on removes the user's entry: " + read_text(user_entry))


def check_removed_not_purged(args):
    """apt-get remove without purging, as most people remove a package, keeps the autostart entry
    (a conffile). The desktop skips it, since its TryExec program is gone, so another copy of the
    program (the build's) says off for a user of this machine, and why."""
    print("== removed without purging: the autostart entry is skipped ==", flush=True)
    result = apt_get("remove", args.name)
    if not check(result.returncode == 0 and package_status(args.name).startswith("deinstall ok config-files"),
                 "apt-get remove leaves only the package's configuration: " + package_status(args.name)):
        print(result.stdout)
        return
    entry = os.path.join(args.sysconfdir, "xdg/autostart", args.name + ".desktop")
    check(os.path.exists(entry), "apt-get remove keeps the autostart entry, a conffile: " + entry)
    with tempfile.TemporaryDirectory(prefix="package-removed-") as root:
        env = {"PATH": LOGIN_PATH, "HOME": root, "LANG": "C", "XDG_CONFIG_HOME": os.path.join(root, "config"),
               "XDG_STATE_HOME": os.path.join(root, "state"),
               "XDG_CONFIG_DIRS": os.path.join(args.sysconfdir, "xdg")}
        status = subprocess.run([args.build_program, "--autostart", "status"], env=env, cwd=root,
                                capture_output=True, text=True, timeout=60)
    check(status.returncode == 0 and status.stdout == "off\n"
          and "its TryExec program {} is not found".format(args.name) in status.stderr,
          "--autostart status of another copy says off, and why: exit {}, output {!r}, errors {!r}".format(
              status.returncode, status.stdout, status.stderr))


def installed_files(args):
    return [os.path.join(args.bindir, args.name), os.path.join(args.bindir, "display-sim"),
            os.path.join(args.libdir, args.soname),
            os.path.join(args.sysconfdir, "xdg/autostart", args.name + ".desktop")]


def loader_knows_library(args):
    """True when the loader's cache maps the SONAME to the installed file (on a
    merged /usr it names it through /lib)."""
    installed = os.path.realpath(os.path.join(args.libdir, args.soname))
    for m in re.finditer(r"^\s*{}\s.*=> (\S+)$".format(re.escape(args.soname)),
                         run(["ldconfig", "-p"]), re.M):
        if os.path.realpath(m.group(1)) == installed:
            return True
    return False


def apt_get(*arguments):
    with sigterm_deferred():
        return subprocess.run(APT + list(arguments), text=True, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def purge(args):
    result = apt_get("remove", "--purge", args.name)
    if not check(result.returncode == 0, "apt-get remove --purge succeeds"):
        print(result.stdout)
        # apt refused (a broken state): dpkg alone still takes the package away.
        with sigterm_deferred():
            subprocess.run(["dpkg", "--purge", args.name])


def take_machine_lock():
    """Holds MACHINE_LOCK; the file is removed again by release_machine_lock."""
    while True:
        lock = open(MACHINE_LOCK, "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            current = os.stat(MACHINE_LOCK).st_ino == os.fstat(lock.fileno()).st_ino
        except FileNotFoundError:
            current = False
        if current:
            return lock
        lock.close()  # the holder before removed it: take the new one


def release_machine_lock(lock):
    os.remove(MACHINE_LOCK)
    lock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("cpack", "build-dir", "name", "bindir", "libdir", "sysconfdir", "soname",
                   "plugin-dir", "build-program"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return 77
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    # A SIGTERM ends the run through the finally blocks, so the package is still purged.
    signal.signal(signal.SIGTERM, on_sigterm)

    lock = take_machine_lock()
    try:
        return install_run_purge(args)
    finally:
        release_machine_lock(lock)


def install_run_purge(args):
    status = package_status(args.name)
    if status != "not-installed":
        print("skipped: {} is already on this machine ({}); the test installs and purges "
              "it, so it only runs where it is absent".format(args.name, status))
        return 77

    with tempfile.TemporaryDirectory(prefix="package-deb-") as out_dir:
        deb = build_package(args, out_dir)
        print("built " + deb, flush=True)
        extra = other_packages_apt_would_install(deb)
        if extra:
            print("skipped: installing would also bring in {}; the test leaves the machine's "
                  "other packages as they are".format(", ".join(extra)))
            return 77

        started = time.monotonic()
        try:
            result = apt_get("install", "--no-install-recommends", deb)
            print("apt-get install: {:.1f} s".format(time.monotonic() - started), flush=True)
            if not check(result.returncode == 0 and package_status(args.name).startswith("install ok"),
                         "apt-get installs the package"):
                print(result.stdout)
            else:
                for path in installed_files(args):
                    check(os.path.exists(path), "the package installed " + path)
                check(loader_knows_library(args),
                      "the loader's cache holds the installed {}".format(args.soname))
                for xdg_variables in (False, True):
                    try:
                        run_case(args, xdg_variables)
                    except CaseFailed:
                        pass
                check_autostart(args)
                check_removed_not_purged(args)
        finally:
            purge(args)
            print("installed, run and purged in {:.1f} s".format(time.monotonic() - started))

    check(package_status(args.name) == "not-installed",
          "the package is gone: " + package_status(args.name))
    for path in installed_files(args):
        check(not os.path.lexists(path), "the purge removed " + path)
    check(not loader_knows_library(args),
          "the loader's cache no longer holds {}".format(args.soname))

    print("{} failure(s)".format(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
