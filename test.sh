#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test.
# The Windows program and its MSI are built first (build-windows/), so that the
# Wine tests install and run the program as a Windows user gets it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --windows
# Without a ready Qt for Windows (see scripts/build-windows.sh) the Windows
# build would first compile Qt for about 45 minutes; the test run leaves the
# Windows program out instead, and its Wine tests report "skipped".
status=0
scripts/build-windows.sh --no-qt-build build-windows || status=$?
if [[ $status == 3 ]]; then
  echo "test.sh: no Qt for Windows at hand: the Windows program is not built or tested" >&2
  echo "         (scripts/build-windows.sh builds Qt from Debian's source, then run this again)" >&2
elif [[ $status != 0 ]]; then
  exit $status
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WINDOWS_BUILD_DIR="$PWD/build-windows"
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j2 --timeout 600 "$@"
# The whole run also prints the bring-up's figures once (a benchmark, not a
# test: it fails only when the program cannot find the display at all).
if [[ $# == 0 ]]; then
  bin/bringupbench
fi
