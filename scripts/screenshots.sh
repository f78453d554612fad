#!/usr/bin/env bash
# Takes screenshots of the program under a virtual X display with a tray host:
#   window.png          the shell window on a first start (English), one program selected
#   notice-port.png     the notice shown when no display answers (English)
#   refusal-zh_CN.png   the notice refusing a second start, in Chinese
#   window-zh_CN.png    the shell window on a first start on a Chinese system
# The list shows the desktop's programs (the applications folders under
# XDG_DATA_DIRS) and one program added by hand.
# Usage: scripts/screenshots.sh OUTPUT_DIR [PROGRAM]   (PROGRAM: build/bin/vantor-assistant)
# The program runs from a copy in a private folder, with its own empty ports
# folder, settings file, TMPDIR and working directories; everything it started
# is stopped at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
program="${2:-$here/build/bin/vantor-assistant}"

sandbox="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$sandbox"
}
trap cleanup EXIT

mkdir -p "$sandbox"/{bin,ports,tmp,runtime,first,second,third}
chmod 700 "$sandbox/runtime"
cp "$program" "$sandbox/bin/vantor-assistant"
# A program added by hand, so that both runs of the list show.
printf '[SavedApp]\nShell=/bin/sh\n' > "$sandbox/bin/setting.ini"

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || sleep 1
trayer --edge top --align right --widthtype request --height 32 --transparent false >/dev/null 2>&1 &
pids+=($!)
sleep 1

export TMPDIR="$sandbox/tmp" XDG_RUNTIME_DIR="$sandbox/runtime" VANTOR_PORTS="$sandbox/ports"
export XDG_DATA_HOME="$sandbox/tmp" QT_QPA_PLATFORM=xcb
unset LC_ALL LC_MESSAGES LANGUAGE

# The notice window (a 306 x 150 tool window titled "Vantor Assistant").
find_notice() {
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '^Vantor Assistant$' 2>/dev/null); do
      if [[ "$(xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}')" == 306x150 ]]; then
        echo "$w"; return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
dismiss() { xdotool windowfocus --sync "$1" key Escape; }

(cd "$sandbox/first" && LANG=C exec "$sandbox/bin/vantor-assistant") &
pids+=($!)
notice="$(find_notice)"
sleep 0.5
import -window "$notice" "$out/notice-port.png"
dismiss "$notice"

window="$(xdotool search --sync --onlyvisible --name 'Vantor Assistant v' | head -1)"
sleep 1
# Select the first program of the list (a click toggles one item).
xdotool mousemove --window "$window" 80 80 click 1
sleep 0.5
import -window "$window" "$out/window.png"
first=${pids[-1]}

(cd "$sandbox/second" && LANG=zh_CN.UTF-8 exec "$sandbox/bin/vantor-assistant") &
second=$!
pids+=($second)
notice="$(find_notice)"
sleep 0.5
import -window "$notice" "$out/refusal-zh_CN.png"
dismiss "$notice"
status=0
wait "$second" || status=$?
echo "refused start ended with status $status"

# The first instance ends; a start on a Chinese system in a new working
# directory shows the window again, in Chinese.
kill "$first"; wait "$first" 2>/dev/null || true
(cd "$sandbox/third" && LANG=zh_CN.UTF-8 exec "$sandbox/bin/vantor-assistant") &
pids+=($!)
notice="$(find_notice)"
dismiss "$notice"
window="$(xdotool search --sync --onlyvisible --name 'Vantor Assistant v' | head -1)"
sleep 1
import -window "$window" "$out/window-zh_CN.png"
ls -l "$out"
