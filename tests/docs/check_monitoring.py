#!/usr/bin/env python3
"""Checks the integrator's guide's "Monitoring a fleet" section against the
files it copies: every file of packaging/monitoring/ is, byte for byte, one
fenced code block of that section. And the manual page names every metric of
app/commandline/statusmetrics.h, where the names are spelled.

Usage: check_monitoring.py SOURCE_ROOT      exit 0 when all match, 1 otherwise
"""
import os
import re
import sys

SECTION = "## Monitoring a fleet"
FENCE = re.compile(r"^(```|~~~)")
METRIC = re.compile(r'inline const char \*const k\w+ = "(vantor_\w+)";')


def section(text, heading):
    """The lines from `heading` to the next heading of its level or above."""
    lines = text.split("\n")
    start = lines.index(heading)
    level = len(heading) - len(heading.lstrip("#"))
    fenced = False
    for end in range(start + 1, len(lines)):
        if FENCE.match(lines[end]):
            fenced = not fenced
        elif not fenced and re.match(r"^#{1,%d} " % level, lines[end]):
            return lines[start:end]
    return lines[start:]


def fenced_blocks(lines):
    """The fenced code blocks' contents, each ending with a newline."""
    blocks, current = [], None
    for line in lines:
        if FENCE.match(line):
            if current is None:
                current = []
            else:
                blocks.append("".join(l + "\n" for l in current))
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def main(root):
    problems = []
    with open(os.path.join(root, "docs", "integrators.md"), encoding="utf-8") as f:
        guide = f.read()
    if SECTION not in guide.split("\n"):
        print("docs/integrators.md has no section %r" % SECTION)
        return 1
    blocks = fenced_blocks(section(guide, SECTION))
    recipes = os.path.join(root, "packaging", "monitoring")
    for name in sorted(os.listdir(recipes)):
        with open(os.path.join(recipes, name), encoding="utf-8", newline="") as f:
            content = f.read()
        if content not in blocks:
            problems.append("packaging/monitoring/%s is not copied verbatim into %r" % (name, SECTION))
    with open(os.path.join(root, "app", "commandline", "statusmetrics.h"), encoding="utf-8") as f:
        metrics = METRIC.findall(f.read())
    if not metrics:
        problems.append("no metric names found in app/commandline/statusmetrics.h")
    with open(os.path.join(root, "packaging", "vantor-assistant.1"), encoding="utf-8") as f:
        # The page writes an underscore plainly and a hyphen as "\-".
        page = f.read().replace("\\-", "-").replace("\\_", "_")
    for name in metrics:
        if name not in page:
            problems.append("the manual page does not name %s" % name)
        if name not in "\n".join(section(guide, SECTION)):
            problems.append("%r does not name %s" % (SECTION, name))
    for problem in problems:
        print(problem)
    print("%d recipes, %d metrics checked" % (len(os.listdir(recipes)), len(metrics)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
