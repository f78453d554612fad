#!/usr/bin/env bash
# Sets up a fresh Debian machine (missing packages only), builds into build/ and
# shows the whole exchange: the display simulator on a pseudo-terminal reachable
# as COM3 of a private ports folder (run/ports), and the program against it, so
# it never opens a real tty. The simulator runs in this terminal: it prints what
# the program sends, and a program name typed here is sent as a launch request.
# Ctrl-C, or Exit in the program's tray menu, ends both.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target vantor-assistant display-sim

mkdir -p run/ports
ports="$PWD/run/ports"
port_link="$ports/COM3"
program_log="$PWD/run/vantor-assistant.out"

sim=""
app=""
cleanup() {
  for pid in "$app" "$sim"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$app" "$sim"; do
    [[ -n "$pid" ]] && wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

cat <<EOF

== Vantor Assistant against a simulated display ==
The simulator below plays the display on COM3 ($port_link).
 - At start the program tries COM1, COM2 (absent here) and COM3, where the simulator
   answers its probe word: "received" and "sent answer" lines below.
 - The window shows at the first start (later: click the tray icon). Select programs
   and press OK: the simulator prints "#clear" and one "#name" per program.
 - Type a selected program's name here and press Enter: the program starts it.
   Its launcher log is build/bin/ops_log.txt; its own output goes to $program_log.
 - Ctrl-C here, or Exit in the tray icon's menu, ends both.

EOF

# Both run in the background so that either one ending ends the other; the
# simulator still reads this terminal for the names typed here.
exec 3<&0
build/bin/display-sim --pty "$port_link" <&3 &
sim=$!
for _ in $(seq 100); do
  [[ -L "$port_link" ]] && break
  kill -0 "$sim" 2>/dev/null || exit 1
  sleep 0.1
done

(cd run && VANTOR_PORTS="$ports" exec ../build/bin/vantor-assistant "$@" \
  >"$program_log" 2>&1 <&-) 3<&- &
app=$!

status=0
wait -n "$sim" "$app" || status=$?
if ! kill -0 "$app" 2>/dev/null; then
  echo "vantor-assistant ended (status $status); its output is in $program_log"
fi
