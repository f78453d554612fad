#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test.
# The Windows program and its MSI are built first (build-windows/), so that the
# Wine tests install and run the program as a Windows user gets it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --windows
scripts/build-windows.sh build-windows
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WINDOWS_BUILD_DIR="$PWD/build-windows"
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j2 --timeout 600 "$@"
