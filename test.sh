#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the project and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --windows
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j2 --timeout 600 "$@"
