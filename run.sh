#!/usr/bin/env bash
# Sets up a fresh Debian machine (missing packages only), builds into build/ and
# starts the program. It runs in ./run/ (where its first-run marker and logs
# land) with a private, empty ports folder, so it never opens a real tty.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target vantor-assistant
mkdir -p run/ports
cd run
VANTOR_PORTS="$PWD/ports" exec ../build/bin/vantor-assistant "$@"
