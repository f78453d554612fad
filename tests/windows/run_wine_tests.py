#!/usr/bin/env python3
"""Runs backends_test.exe under Wine in a private prefix and plays the far end
of its serial lines: COM3 and COM12 are pseudo-terminals whose master sides
this script holds. Fails when a check fails or Wine cannot run."""

import argparse
import os
import select
import shutil
import subprocess
import sys
import time
import tty

FRAME = bytes(range(256))
REPLY = bytes((i * 7 + 3) & 0xFF for i in range(300))
ASK_FOR_TEN = 0xA5
TEN = b"0123456789"


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


class Wine:
    def __init__(self, wine, server, prefix):
        self.wine, self.server, self.prefix = wine, server, prefix
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.environ.get("HOME", "/root"),
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko installers, no window: the prefix stays headless.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "C",
        }

    def environment(self, **extra):
        env = dict(self.env)
        env.update(extra)
        return env

    def boot(self):
        ready = os.path.join(self.prefix, ".vantor-ready")
        if os.path.exists(ready):
            return
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix)
        start = time.monotonic()
        result = subprocess.run([self.wine, "wineboot", "-i"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.stop()
        if result.returncode != 0:
            raise Failure("wineboot -i failed (%d): %s" % (result.returncode, result.stdout.decode(errors="replace")))
        open(ready, "w").close()
        log("prefix initialised in %.1f s" % (time.monotonic() - start))

    def start(self, args, **env):
        return subprocess.Popen([self.wine] + args, env=self.environment(**env),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def run(self, args, timeout, **env):
        process = self.start(args, **env)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            output, _ = process.communicate()
            raise Failure("%s did not finish within %d s:\n%s" % (args, timeout, output.decode(errors="replace")))
        return process.returncode, output.decode(errors="replace")

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([self.server, "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)


class Peer:
    """A pseudo-terminal reachable as $WINEPREFIX/dosdevices/comN."""

    def __init__(self, prefix, number):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)  # the slave stays open here so that Wine's close is no hang-up
        os.set_blocking(self.master, False)
        self.link = os.path.join(prefix, "dosdevices", "com%d" % number)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.received = bytearray()

    def read(self):
        try:
            chunk = os.read(self.master, 4096)
        except (BlockingIOError, OSError):
            return b""
        self.received += chunk
        return chunk

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.close(self.slave)
        os.close(self.master)


def server_pid(prefix):
    """The wineserver that serves `prefix` (read from each candidate's environment)."""
    wanted = ("WINEPREFIX=" + prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                if b"wineserver" not in cmdline.read():
                    continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if wanted in environ.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def check_output(name, returncode, output):
    log(output.replace("\r\n", "\n").rstrip())
    if returncode != 0:
        raise Failure("%s: exit status %d" % (name, returncode))
    if "ok:" not in output:
        raise Failure("%s: the test program reported no check" % name)


PORTS_KEY = r"HKLM\Software\Wine\Ports"


def map_ports(wine, peers, mapped):
    """Names each peer's pty as its COM port in the prefix's registry. Wine's
    mount manager reads that key when the server starts and makes the port a
    device of the object manager, which is what QueryDosDevice lists; a link in
    dosdevices alone is opened by name, but not listed. With `mapped` false
    the names are removed again. The server is stopped either way, so that its
    next start takes the change."""
    for number, peer in peers.items():
        name = "COM%d" % number
        args = (["reg", "add", PORTS_KEY, "/v", name, "/d", os.ttyname(peer.slave), "/f"] if mapped
                else ["reg", "delete", PORTS_KEY, "/v", name, "/f"])
        status, output = wine.run(args, 60)
        if mapped and status != 0:
            raise Failure("reg add %s failed (%d): %s" % (name, status, output))
    wine.stop()


def run_serial(wine, exe):
    com3 = Peer(wine.prefix, 3)
    com12 = Peer(wine.prefix, 12)
    peers = {3: com3, 12: com12}
    try:
        map_ports(wine, peers, True)
        process = wine.start([exe, "serial"])
        frame_seen = False
        answered = len(FRAME)
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([com3.master, com12.master], [], [], 0.05)
            if com12.master in ready:
                com12.write(com12.read())  # echo
            if com3.master in ready:
                com3.read()
                if not frame_seen and len(com3.received) >= len(FRAME):
                    frame_seen = True
                    if bytes(com3.received[:256]) != FRAME:
                        process.kill()
                        raise Failure("the frame arrived damaged at the Linux peer: %s"
                                      % bytes(com3.received[:256]).hex())
                    log("ok: the 256-byte frame arrived whole at the Linux peer")
                    com3.write(REPLY)
                elif frame_seen:
                    # Every request for ten bytes after the frame is answered.
                    for byte in com3.received[answered:]:
                        if byte == ASK_FOR_TEN:
                            com3.write(TEN)
                    answered = len(com3.received)
        if process.poll() is None:
            process.kill()
            raise Failure("the serial checks did not finish within 120 s")
        output = process.stdout.read().decode(errors="replace")
        if not frame_seen:
            log(output)
            raise Failure("the frame never arrived at the Linux peer (%d bytes)" % len(com3.received))
        check_output("serial", process.returncode, output)
    finally:
        # The server lets go of the pty slaves before the masters close, and
        # no later start maps a COM port to a pty that may be another's by then.
        wine.stop()
        map_ports(wine, peers, False)
        com3.close()
        com12.close()


def run_waits(wine, exe, count=200, attempts=2):
    """The receive ring's waits at rest cost the Wine server nothing: while the
    program waits out `count` time-outs of 5 ms, the server wakes less often
    than once per wait (a wait through the server would wake it at least twice).
    The server also serves the prefix's own services, which can keep it busy
    for a while after a fresh prefix's first starts (about 1000 wake-ups in a
    second were seen once): a measurement that finds it busy is taken once
    more after a pause, and waits that do go through the server fail both."""
    for attempt in range(1, attempts + 1):
        try:
            measure_waits(wine, exe, count)
            return
        except Failure as failure:
            if attempt == attempts or "go through the Wine server" not in str(failure):
                raise
            log("   the Wine server was busy; measured again after a pause")
            time.sleep(10)


def measure_waits(wine, exe, count):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bench"))
    from restbench_wine import context_switches  # noqa: E402 - the one reader of a process's wake-ups

    process = wine.start([exe, "waits", str(count)])
    output, woke = "", None
    try:
        server, begin = None, None
        for raw in process.stdout:
            line = raw.decode(errors="replace")
            output += line
            if line.startswith("waits begin"):
                server = server_pid(wine.prefix)
                begin = context_switches(server) if server else None
            elif line.startswith("waits end") and begin is not None:
                woke = context_switches(server) - begin
        process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    if woke is None:
        log(output)
        raise Failure("waits: the Wine server or the resting waits were not seen")
    check_output("waits", process.returncode, output)
    log("   the Wine server woke %d times during %d resting waits" % (woke, count))
    if woke >= count:
        raise Failure("waits: resting waits go through the Wine server")
    log("ok: resting waits cost the Wine server nothing")


def start_zh_locale(folder):
    """Starts generating zh_CN.UTF-8 (Debian ships none) and returns the wait for it."""
    target = os.path.join(folder, "zh_CN.UTF-8")
    generated = os.path.join(target, "LC_CTYPE")
    if os.path.exists(generated):
        return lambda: None
    os.makedirs(folder, exist_ok=True)
    process = subprocess.Popen(["localedef", "-i", "zh_CN", "-f", "UTF-8", target],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def wait():
        output, _ = process.communicate(timeout=300)
        # localedef warns (exit status 1) about things that do not matter here; the result counts.
        if not os.path.exists(generated):
            raise Failure("localedef could not generate zh_CN.UTF-8 (package locales): %s"
                          % output.decode(errors="replace"))
    return wait


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--work", required=True, help="folder for the prefix and the locale")
    args = parser.parse_args()

    for tool in (args.wine, args.wineserver):
        if not os.access(tool, os.X_OK):
            raise Failure("%s is missing: install wine64 (scripts/install-deps.sh --windows)" % tool)
    if not os.path.exists(args.exe):
        raise Failure("%s was not built: x86_64-w64-mingw32-g++-posix is missing "
                      "(scripts/install-deps.sh --windows)" % args.exe)
    if shutil.which("localedef") is None:
        raise Failure("localedef is missing: install locales")

    begin = time.monotonic()
    wine = Wine(args.wine, args.wineserver, os.path.join(args.work, "wineprefix"))
    locales = os.path.join(args.work, "locale")
    exe = args.exe
    locale_ready = start_zh_locale(locales)  # alongside the prefix's initialisation
    steps = [
        ("prefix", wine.boot),
        ("zh_CN locale", lambda: locale_ready()),
        ("serial", lambda: run_serial(wine, exe)),
        ("waits", lambda: run_waits(wine, exe)),
        ("shortcut", lambda: check_output("shortcut", *wine.run([exe, "shortcut"], 60))),
        ("channel", lambda: check_output("channel", *wine.run([exe, "channel"], 60))),
        ("processes", lambda: check_output("processes", *wine.run([exe, "processes"], 60))),
        ("portwatch", lambda: check_output("portwatch", *wine.run([exe, "portwatch"], 60))),
        # Wine maps file names through the Unix character set: the Chinese name needs UTF-8.
        ("launch", lambda: check_output("launch", *wine.run([exe, "launch"], 60, LANG="C.UTF-8"))),
        # The language is read at each process start; a fresh server keeps it honest.
        ("language C", lambda: check_output("language C", *wine.run([exe, "language", "1033"], 60,
                                                                    LANG="C"))),
        ("language zh_CN", lambda: check_output("language zh_CN", *wine.run(
            [exe, "language", "2052"], 60, LANG="zh_CN.UTF-8", LOCPATH=locales))),
    ]
    try:
        for name, step in steps:
            start = time.monotonic()
            step()
            wine.stop()
            log("-- %s: %.1f s" % (name, time.monotonic() - start))
    finally:
        wine.stop()
    log("all Wine checks passed in %.1f s" % (time.monotonic() - begin))

def run_main(main):
    """Runs `main` and ends with status 1 and a FAIL line if it fails in any way."""
    try:
        main()
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as error:  # noqa: BLE001 - anything unexpected is a failure too
        print("FAIL: %r" % error, file=sys.stderr, flush=True)
        sys.exit(1)


if __name__ == "__main__":
    run_main(main)
