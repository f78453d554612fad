#!/usr/bin/env python3
"""Checks the built Windows files themselves (the deploy folder of
scripts/build-windows.sh), where no run under Wine can see them:

  - vantor-assistant.exe is a GUI-subsystem program whose resources hold, as
    manifest 1 (the one Windows reads at start), a manifest asking for
    administrator rights, and as the first icon group (the one the shell shows
    for the file and its shortcuts) the program's icon from 16 to 256 pixels;
  - vantor-assistant.com, its console companion, is a console-subsystem PE
    program (Windows runs a .com by its content) whose manifest asks for the
    caller's rights only (asInvoker), so that a prompt without elevation runs
    it without the elevation prompt and a script's CreateProcess without
    error 740;
  - libopslink.dll exports OPSCOM's members by name, as programs that link
    against the link library expect.

Exit status 77 (skipped) when the Windows build is missing."""

import argparse
import os
import re
import struct
import subprocess
import sys

SKIP = 77
RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24
ICON_SIZES = {16, 24, 32, 48, 64, 128, 256}
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
EXPORTED = [
    "OPSCOM::OPSCOM()",
    "OPSCOM::Init()",
    "OPSCOM::Open(QString)",
    "OPSCOM::Close()",
    "OPSCOM::Read(unsigned char*, int, int)",
    "OPSCOM::Write(unsigned char const*, int, int)",
    "OPSCOM::COM_SendOnePkt(COMDevice*, unsigned char const*, int, int)",
]


class PeFile:
    """Just enough of the PE format to find a section and walk the resource tree."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s is not a PE file" % path)
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        self.subsystem = struct.unpack_from("<H", self.data, optional + 68)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", self.data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, raw_size), raw_offset))

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x is in no section" % rva)

    def resource_entries(self, directory_offset):
        """(id or name, is_directory, offset) of one resource directory's entries."""
        base = self.offset(self.resource_rva)
        named, numbered = struct.unpack_from("<12xHH", self.data, base + directory_offset)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", self.data, base + directory_offset + 16 + 8 * i)
            yield key & 0x7FFFFFFF if not key & 0x80000000 else None, bool(target & 0x80000000), \
                target & 0x7FFFFFFF

    def resource(self, type_id, name_id):
        """The data of the first language of resource (type_id, name_id), or None;
        name_id None: the first resource of the type, named or numbered."""
        if not self.resource_rva:
            return None
        base = self.offset(self.resource_rva)
        for key, is_dir, target in self.resource_entries(0):
            if key != type_id or not is_dir:
                continue
            for name, name_is_dir, name_target in self.resource_entries(target):
                if (name_id is not None and name != name_id) or not name_is_dir:
                    continue
                for _, _, leaf in self.resource_entries(name_target):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    return self.data[start:start + size]
        return None


def icon_images(program):
    """(width, height, resource data) of each image of the first icon group."""
    group = program.resource(RT_GROUP_ICON, None)
    if group is None or len(group) < 6:
        return []
    images = []
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, height, _, _, _, _, size, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        data = program.resource(RT_ICON, number)
        images.append((width or 256, height or 256, data if data is not None and len(data) == size else None))
    return images


def check(ok, what, failures):
    print("%s: %s" % ("ok" if ok else "FAIL", what), flush=True)
    if not ok:
        failures.append(what)


def exported_names(objdump, cxxfilt, dll):
    table = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", table.split("[Ordinal/Name Pointer] Table")[-1],
                       re.MULTILINE)
    demangled = subprocess.run([cxxfilt], input="\n".join(names), capture_output=True, text=True,
                               check=True).stdout
    return set(demangled.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deploy", required=True, help="the deploy folder of the Windows build")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--cxxfilt", default="x86_64-w64-mingw32-c++filt")
    args = parser.parse_args()
    exe = os.path.join(args.deploy, "vantor-assistant.exe")
    dll = os.path.join(args.deploy, "libopslink.dll")
    if not os.path.exists(exe):
        print("skipped: %s is missing: scripts/build-windows.sh makes it" % exe)
        return SKIP

    failures = []
    for name, subsystem, kind, wanted in (("vantor-assistant.exe", 2, "GUI", b"requireAdministrator"),
                                          ("vantor-assistant.com", 3, "console", b"asInvoker")):
        path = os.path.join(args.deploy, name)
        check(os.path.exists(path), "%s is in the deploy folder" % name, failures)
        if not os.path.exists(path):
            continue
        program = PeFile(path)
        check(program.subsystem == subsystem,
              "%s is a %s program (subsystem %d)" % (name, kind, program.subsystem), failures)
        manifest = program.resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
        check(manifest is not None, "%s carries manifest 1" % name, failures)
        if manifest is not None:
            level = re.search(rb'requestedExecutionLevel\s+level="([^"]+)"', manifest)
            check(level is not None and level.group(1) == wanted,
                  "the manifest of %s asks for %s (%s)"
                  % (name, wanted.decode(), level.group(1).decode() if level else None), failures)

    images = icon_images(PeFile(exe))
    sizes = {w for w, h, data in images if w == h and data is not None}
    check(sizes == ICON_SIZES and len(images) == len(ICON_SIZES),
          "vantor-assistant.exe's first icon group holds the icon at %s pixels (it holds %s)"
          % (sorted(ICON_SIZES), sorted((w, h, data is not None) for w, h, data in images)), failures)

    exports = exported_names(args.objdump, args.cxxfilt, dll)
    for member in EXPORTED:
        check(member in exports, "libopslink.dll exports " + member, failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
