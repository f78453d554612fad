#!/usr/bin/env python3
"""Fleet monitoring with the real agents, end to end: the real program under
Xvfb against the display simulator, read by node exporter and the Zabbix
agent from Debian's packages through the recipes in packaging/monitoring/.

  the display answers on COM3 -> the display goes -> the instance is killed;
  in each state the systemd user service's command (as the unit gives it)
  writes the metrics into a private textfile folder, node exporter (on a
  loopback port, only its textfile collector) serves them: vantor_display_connected
  1, then 0, then vantor_up 0, without a scrape error; `zabbix_agentd -t`
  runs the recipe's items against a private configuration: the line and the
  exit status of --status; promtool lints the output, checks the alert rule
  and runs its unit test; systemd-analyze checks the units.

Nothing runs as a service of the machine: each agent is started here, on
this run's own folders, and ended. Exit status 77 means a tool is missing.
"""

import os
import re
import shlex
import socket
import subprocess
import sys
import time
import urllib.request

from e2e_exchange import Failure, Port, Program, check, run_on_desktop, status, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPES = os.path.join(HERE, "..", "..", "packaging", "monitoring")
SERVICE = os.path.join(RECIPES, "vantor-assistant-metrics.service")
TIMER = os.path.join(RECIPES, "vantor-assistant-metrics.timer")
ZABBIX = os.path.join(RECIPES, "zabbix-vantor-assistant.conf")
ALERTS = os.path.join(RECIPES, "vantor-assistant-alerts.yml")
ALERT_TEST = os.path.join(HERE, "monitoring_alerts_test.yml")
NODE_EXPORTER = "prometheus-node-exporter"
TOOLS = (NODE_EXPORTER, "zabbix_agentd", "promtool", "systemd-analyze")


def unit_values(path, key):
    """The values of `key` in a unit file, in order."""
    with open(path) as unit:
        return [line.split("=", 1)[1].rstrip("\n") for line in unit if line.startswith(key + "=")]


class MetricsService:
    """The service's ExecStart as systemd runs it: "$$" is a "$" for the
    command, Environment= sets its variables; the textfile folder is this run's."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        exec_start = unit_values(SERVICE, "ExecStart")
        check(len(exec_start) == 1, "the service has %d ExecStart lines" % len(exec_start))
        self.command = shlex.split(exec_start[0].replace("$$", "$"))
        self.env = dict(program.env())
        for setting in unit_values(SERVICE, "Environment"):
            name, value = setting.split("=", 1)
            self.env[name] = value
        check("VANTOR_METRICS_DIR" in self.env, "the service names no metrics folder")
        self.env["VANTOR_METRICS_DIR"] = folder
        # The unit calls the program by its name, as installed in /usr/bin.
        self.env["PATH"] = program.app_dir + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")

    def run(self):
        result = subprocess.run(self.command, env=self.env, capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "the service's command ended with %d: %s" % (result.returncode, result.stderr))
        names = sorted(os.listdir(self.folder))
        check(names == ["vantor-assistant.prom"], "the textfile folder holds %s" % names)
        with open(os.path.join(self.folder, names[0]), "rb") as f:
            return f.read()


class NodeExporter:
    """node exporter on a free loopback port with only its textfile collector, reading `folder`."""

    def __init__(self, processes, folder, log_path):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.process = processes.start(
                [NODE_EXPORTER, "--web.listen-address=127.0.0.1:%d" % self.port, "--collector.disable-defaults",
                 "--collector.textfile", "--collector.textfile.directory=" + folder],
                stdout=log, stderr=subprocess.STDOUT)
        wait_until("node exporter to listen", self.answers)

    def answers(self):
        try:
            self.scrape()
            return True
        except OSError:
            check(self.process.poll() is None, "node exporter ended: %s" % self.log())
            return False

    def scrape(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.port, timeout=10) as response:
            return response.read().decode()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()[-3000:]

    def samples(self):
        """The vantor_ samples and the textfile collector's error flag; a file it refused fails here
        with the line of its log that says why."""
        text = self.scrape()
        if "node_textfile_scrape_error 0" not in text:
            refused = [line for line in self.log().splitlines() if "level=error" in line]
            raise Failure("node exporter refused the metrics file: %s" % (refused or text[-1500:]))
        return dict(line.rsplit(" ", 1) for line in text.splitlines() if line.startswith("vantor_"))


class ZabbixAgent:
    """zabbix_agentd -t on a private configuration that includes the recipe."""

    def __init__(self, program, folder):
        self.program = program
        self.config = os.path.join(folder, "zabbix_agentd.conf")
        with open(self.config, "w") as conf:
            conf.write("LogType=console\nPidFile=%s\nAllowRoot=1\nInclude=%s\n"
                       % (os.path.join(folder, "zabbix_agentd.pid"), os.path.abspath(ZABBIX)))
        with open(ZABBIX) as recipe:
            self.keys = [line.split("=", 1)[1].split(",", 1)[0] for line in recipe
                         if line.startswith("UserParameter=")]
        check(self.keys == ["vantor.status", "vantor.status.code"], "the recipe's items are %s" % self.keys)

    def item(self, key):
        env = dict(self.program.env())
        env["PATH"] = self.program.app_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        result = subprocess.run(["zabbix_agentd", "-c", self.config, "-t", key], env=env, capture_output=True,
                                text=True, timeout=60)
        found = re.match(r"^%s\s+\[t\|(.*)\]$" % re.escape(key), result.stdout.strip(), re.S)
        check(result.returncode == 0 and found, "zabbix_agentd -t %s: %d %r %r"
              % (key, result.returncode, result.stdout, result.stderr))
        return found.group(1)


def check_tools(folder):
    """The recipes' own checks: the units, the alert rule and its unit test."""
    runtime = os.path.join(folder, "analyze-runtime")
    os.makedirs(runtime, mode=0o700)
    for command in (["systemd-analyze", "verify", "--user", SERVICE, TIMER],
                    ["promtool", "check", "rules", ALERTS],
                    ["promtool", "test", "rules", ALERT_TEST]):
        result = subprocess.run(command, capture_output=True, text=True, timeout=60, cwd=HERE,
                                env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        check(result.returncode == 0, "%s ended with %d: %s%s"
              % (" ".join(command), result.returncode, result.stdout, result.stderr))
    print("systemd-analyze verify: the service and the timer; promtool: the alert rule and its test")


def check_state(what, program, service, exporter, zabbix, expected):
    text = service.run()
    check(b"\r" not in text and text.endswith(b"\n"), "%s: the file's line ends: %r" % (what, text[-40:]))
    lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, timeout=60)
    check(lint.returncode == 0, "%s: promtool check metrics: %s%s" % (what, lint.stdout, lint.stderr))
    samples = exporter.samples()
    for name, value in expected.items():
        check(samples.get(name) == value, "%s: node exporter serves %s=%r, expected %r (all: %s)"
              % (what, name, samples.get(name), value, samples))
    code, line, _ = status(program)
    check(samples.get("vantor_status_code") == str(code),
          "%s: vantor_status_code %s, --status exits %d" % (what, samples.get("vantor_status_code"), code))
    check(zabbix.item("vantor.status") == line, "%s: Zabbix's line %r, --status %r"
          % (what, zabbix.item("vantor.status"), line))
    check(zabbix.item("vantor.status.code") == str(code), "%s: Zabbix's code %r, --status exits %d"
          % (what, zabbix.item("vantor.status.code"), code))
    print("%s: node exporter %s; Zabbix %r, %d" % (what, expected, line, code))


def run(args, folder, processes, desktop):
    check_tools(folder)
    desktop.start()
    program = Program(processes, desktop, args.program, folder)
    display = Port(processes, args.display_sim, folder, "display", 3).start()
    textfiles = os.path.join(folder, "textfile")
    service = MetricsService(program, textfiles)
    exporter = NodeExporter(processes, textfiles, os.path.join(folder, "node-exporter.out"))
    zabbix = ZabbixAgent(program, folder)

    instance = program.start("instance")
    device = os.path.realpath(os.path.join(folder, "ports", "COM3"))
    wait_until("--status to say connected", lambda: status(program)[:2] == (0, "COM3 connected (%s)" % device),
               timeout=60)
    check_state("display answering", program, service, exporter, zabbix,
                {"vantor_up": "1", "vantor_display_connected": "1", "vantor_status_code": "0"})

    display.stop()
    wait_until("--status to say lost", lambda: status(program)[0] == 1)
    check_state("display gone", program, service, exporter, zabbix,
                {"vantor_up": "1", "vantor_display_connected": "0", "vantor_status_code": "1"})

    instance.kill()
    instance.wait(30)
    check_state("instance killed", program, service, exporter, zabbix,
                {"vantor_up": "0", "vantor_display_connected": "0", "vantor_status_code": "3"})


if __name__ == "__main__":
    sys.exit(run_on_desktop(run, __doc__, tools=TOOLS))
