#!/usr/bin/env python3
"""Builds the Debian package with cpack and checks what a machine would install.

The package is unpacked with dpkg -x into a throwaway root; nothing is installed
on this machine. Exits 77 (skipped) when a Debian packaging tool is missing.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TOOLS = ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "fakeroot", "readelf", "ldd", "lintian",
         "desktop-file-validate")

# The sizes of the program's icon in the hicolor theme: a 200 % desktop
# takes the drawing at twice the size it shows.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kwargs).stdout


def dynamic_section(path):
    """NEEDED, SONAME, RPATH and RUNPATH entries of an ELF file, as tag -> list of values."""
    entries = {}
    for line in run(["readelf", "-d", path]).splitlines():
        m = re.search(r"\((NEEDED|SONAME|RPATH|RUNPATH)\)\s+.*\[(.*)\]", line)
        if m:
            entries.setdefault(m.group(1), []).append(m.group(2))
    return entries


def resolved_libraries(path, env=None):
    """ldd's answer as library name -> resolved path (or 'not found')."""
    resolved = {}
    for line in run(["ldd", path], env=env).splitlines():
        m = re.match(r"\s*(\S+) => (.*?)(?: \(0x[0-9a-f]+\))?$", line)
        if m:
            resolved[m.group(1)] = m.group(2)
    return resolved


def build_package(args):
    arch = run(["dpkg", "--print-architecture"]).strip()
    deb = os.path.join(args.build_dir, "{}_{}_{}.deb".format(args.name, args.version, arch))
    if os.path.exists(deb):
        os.remove(deb)
    result = subprocess.run([args.cpack, "-G", "DEB"], cwd=args.build_dir, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0 or not os.path.exists(deb):
        print(result.stdout)
        sys.exit("cpack did not make " + deb)
    return deb


def expected_files(args):
    """Every file and symbolic link the package must hold, and nothing else."""
    doc = "{}/doc/{}".format(args.datadir, args.name)
    icons = "{}/icons/hicolor".format(args.datadir)
    files = {
        "{}/vantor-assistant".format(args.bindir): "file",
        "{}/display-sim".format(args.bindir): "file",
        "{}/{}".format(args.libdir, args.library_file): "file",
        "{}/{}".format(args.libdir, args.soname): "link",
        "{}/applications/vantor-assistant.desktop".format(args.datadir): "file",
        "{}/xdg/autostart/vantor-assistant.desktop".format(args.sysconfdir): "file",
        "{}/man/man1/vantor-assistant.1.gz".format(args.datadir): "file",
        "{}/man/man1/display-sim.1.gz".format(args.datadir): "file",
        "{}/copyright".format(doc): "file",
        "{}/changelog.gz".format(doc): "file",
    }
    for size in ICON_SIZES:
        files["{0}/{1}x{1}/apps/vantor-assistant.png".format(icons, size)] = "file"
    return files


def png_size(path):
    """Width and height from a PNG file's header."""
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", header[16:24])


def check_icons(root, args):
    """Each icon of the theme is drawn at the size its folder names."""
    for size in ICON_SIZES:
        path = root + "{0}/icons/hicolor/{1}x{1}/apps/vantor-assistant.png".format(args.datadir, size)
        if os.path.exists(path):
            check(png_size(path) == (size, size),
                  "the {0}x{0} icon is {1}".format(size, png_size(path)))


def actual_files(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            found["/" + os.path.relpath(path, root)] = "link" if os.path.islink(path) else "file"
    return found


def check_control(deb, args):
    fields = {f: run(["dpkg-deb", "-f", deb, f]).strip()
              for f in ("Package", "Version", "Section", "Maintainer", "Description", "Depends")}
    check(fields["Package"] == args.name, "package name is " + fields["Package"])
    check(fields["Version"] == args.version, "package version is " + fields["Version"])
    check(fields["Section"] != "", "the package has a section")
    check(re.match(r".+ <[^@ ]+@[^@ ]+>$", fields["Maintainer"]) is not None,
          "maintainer is a name and an address: " + fields["Maintainer"])
    check(len(fields["Description"].splitlines()) > 1, "the description has a long part")
    # Computed from the binaries by dpkg-shlibdeps, not written by hand.
    depends = {d.split()[0] for d in re.split(r",\s*", fields["Depends"]) if d}
    for needed in ("libc6", "libqt5core5a", "libqt5gui5", "libqt5widgets5", "libglib2.0-0"):
        check(needed in depends, "Depends names {} (it is: {})".format(needed, fields["Depends"]))
    check(args.name not in depends, "the package does not depend on itself")

    with tempfile.TemporaryDirectory() as control:
        run(["dpkg-deb", "--control", deb, control])
        files = {}
        for name in ("conffiles", "shlibs", "triggers"):
            path = os.path.join(control, name)
            files[name] = open(path).read() if os.path.exists(path) else ""
    autostart = "{}/xdg/autostart/vantor-assistant.desktop".format(args.sysconfdir)
    check(autostart in files["conffiles"].split(), "the autostart entry is a conffile")
    library, _, number = args.soname.partition(".so.")
    check(re.search(r"^{} {} {}\b".format(re.escape(library), re.escape(number),
                                           re.escape(args.name)), files["shlibs"], re.M),
          "shlibs names {} {}: {!r}".format(library, number, files["shlibs"]))
    check("ldconfig" in files["triggers"], "the package triggers ldconfig")


def check_binaries(root, args):
    libdir = root + args.libdir
    library = os.path.join(libdir, args.library_file)
    check(dynamic_section(library).get("SONAME") == [args.soname],
          "{} has SONAME {}".format(args.library_file, args.soname))
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    for program in ("vantor-assistant", "display-sim"):
        path = root + "{}/{}".format(args.bindir, program)
        dynamic = dynamic_section(path)
        check("RPATH" not in dynamic and "RUNPATH" not in dynamic,
              "installed {} has no RPATH or RUNPATH: {}".format(program, dynamic))
        check(args.soname in dynamic.get("NEEDED", []),
              "installed {} needs {}".format(program, args.soname))
        resolved = resolved_libraries(path, env)
        check(resolved.get(args.soname) == os.path.join(libdir, args.soname),
              "installed {} takes {} from the package: {}".format(
                  program, args.soname, resolved.get(args.soname)))
        missing = [name for name, where in resolved.items() if where == "not found"]
        check(not missing, "installed {} finds every library: missing {}".format(program, missing))

    # The build-tree program still runs from the build folder, with its own library.
    resolved = resolved_libraries(args.build_program)
    check(resolved.get(args.soname) == os.path.join(os.path.dirname(args.build_program),
                                                     args.soname),
          "the build-tree program takes {} from beside it: {}".format(
              args.soname, resolved.get(args.soname)))


def check_desktop_entries(root, args):
    entries = (root + "{}/applications/vantor-assistant.desktop".format(args.datadir),
               root + "{}/xdg/autostart/vantor-assistant.desktop".format(args.sysconfdir))
    for entry in entries:
        result = subprocess.run(["desktop-file-validate", entry], text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(result.returncode == 0 and result.stdout.strip() == "",
              "desktop-file-validate accepts {}: {}".format(entry, result.stdout.strip()))
        text = open(entry, encoding="utf-8").read()
        check(re.search(r"^Exec=vantor-assistant$", text, re.M) is not None,
              "{} starts the installed program by name".format(entry))


def check_lintian(deb):
    result = subprocess.run(["lintian", "--fail-on", "error", deb], text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print("lintian:\n" + (result.stdout.strip() or "(nothing to report)"))
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    check(result.returncode == 0 and not errors, "lintian reports no errors: {}".format(errors))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("cpack", "build-dir", "name", "version", "bindir", "libdir", "datadir",
                   "sysconfdir", "soname", "library-file", "build-program"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return 77

    deb = build_package(args)
    print("built " + deb)
    check_control(deb, args)
    with tempfile.TemporaryDirectory(prefix="package-root-") as root:
        run(["dpkg", "-x", deb, root])
        expected, actual = expected_files(args), actual_files(root)
        check(actual == expected, "the package holds exactly the expected files:\n"
              "  missing or different: {}\n  unexpected: {}".format(
                  sorted(set(expected.items()) - set(actual.items())),
                  sorted(set(actual.items()) - set(expected.items()))))
        check_binaries(root, args)
        check_desktop_entries(root, args)
        check_icons(root, args)
    check_lintian(deb)

    print("{} failure(s)".format(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
