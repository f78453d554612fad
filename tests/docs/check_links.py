#!/usr/bin/env python3
"""Checks that every relative link and image in README.md and docs/ points at
something that exists: the file or folder, and, for a link into a Markdown
file with a #fragment, a heading of that file with that anchor.

Links to other sites (http:, https:, mailto:, ...) are not followed. Links in
fenced code blocks and in code spans are text, not links, and are skipped.

Usage: check_links.py SOURCE_ROOT      exit 0 when all resolve, 1 otherwise
"""
import os
import re
import sys
import urllib.parse

INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML = re.compile(r"<(?:img|a)\b[^>]*?\b(?:src|href)\s*=\s*\"([^\"]+)\"", re.IGNORECASE)
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(?:.|\n)*?\1")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers; code spans blanked."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1) == fence:
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def anchor(heading):
    """The anchor a heading gets where Markdown is shown (GitHub's rule): lower
    case, punctuation dropped, spaces to hyphens; letters of any script kept."""
    heading = re.sub(r"<[^>]+>", "", heading)
    heading = re.sub(r"[`*_]{1,3}(?=\S)|(?<=\S)[`*_]{1,3}", "", heading)
    heading = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    slug = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return slug.replace(" ", "-")


def anchors_of(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        with open(path, encoding="utf-8") as f:
            for _, line in prose_lines(f.read()):
                match = HEADING.match(line)
                if not match:
                    continue
                base = anchor(match.group(1))
                count = seen.get(base, 0)
                seen[base] = count + 1
                found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def targets(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        for pattern in (INLINE, HTML):
            for match in pattern.finditer(line):
                yield number, match.group(1)
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)


def check(root, path):
    problems = []
    here = os.path.dirname(path)
    for number, target in targets(path):
        if SCHEME.match(target):
            continue
        file_part, _, fragment = target.partition("#")
        file_part = urllib.parse.unquote(file_part)
        if file_part.startswith("/"):
            resolved = os.path.join(root, file_part.lstrip("/"))
        elif file_part:
            resolved = os.path.normpath(os.path.join(here, file_part))
        else:
            resolved = path
        where = f"{os.path.relpath(path, root)}:{number}"
        if not os.path.exists(resolved):
            problems.append(f"{where}: {target}: no such file")
            continue
        if fragment and resolved.endswith(".md"):
            if urllib.parse.unquote(fragment) not in anchors_of(resolved):
                problems.append(f"{where}: {target}: no heading with this anchor")
    return problems


def documents(root):
    yield os.path.join(root, "README.md")
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    problems = []
    checked = 0
    for path in documents(root):
        if not os.path.exists(path):
            problems.append(f"{os.path.relpath(path, root)}: missing")
            continue
        checked += 1
        problems += check(root, path)
    for problem in problems:
        print(problem)
    print(f"{checked} documents checked, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
