#!/usr/bin/env bash
# Takes the screenshots of the guides from the real program, under a virtual X
# display with a tray host, once in English (LANG=C) and once on a Chinese
# system (LANG=zh_CN.UTF-8, suffix -zh_CN):
#   window.png                  the window with two programs selected
#   add-dialog.png              Setting > Add, with a program chosen through Browse
#   notice-port.png             no display answered at start (Serial port open failed)
#   notice-select.png           OK with nothing selected
#   notice-saved.png            after OK has sent the selection
#   notice-running.png          a second start that the running program does not answer
#   notice-fill-name.png        the add dialog's OK without a name
#   notice-name-separator.png   a name with / in it
#   notice-fill-path.png        a name but no program chosen
#   notice-not-executable.png   Browse chose a file that is not a program
#   notice-itself.png           Browse chose the program itself
#   notice-exists.png           a name the list already holds
# The list shows the menu entries of a private applications folder (with
# Chinese names) and one program added by hand (Shell). The display is
# display-sim on COM3 of a private ports folder; for notice-port it is absent.
# The Windows screenshots come from the Wine end-to-end test (tests/windows).
#
# With --scale PERCENT the desktop is scaled as a desktop session scales it:
# the X resource Xft.dpi is 96 * PERCENT / 100 (Xft.dpi: 192 at 200 %), the
# screen is a 4K panel's, and every name gets -PERCENT before its language
# suffix (window-200.png, window-200-zh_CN.png).
# Usage: scripts/screenshots.sh [--scale PERCENT] OUTPUT_DIR [PROGRAM [DISPLAY_SIM]]
#        (defaults: build/bin/vantor-assistant, build/bin/display-sim)
# Everything runs in a private folder; everything it started is stopped at the end.
set -euo pipefail
scale=100
if [[ "${1:-}" == "--scale" ]]; then
  scale="$2"
  shift 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
program="${2:-$here/build/bin/vantor-assistant}"
display_sim="${3:-$here/build/bin/display-sim}"

sandbox="$(mktemp -d)"
pids=()
cleanup() {
  # A program stopped for the running-notice must run again to end.
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$sandbox"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$sandbox"/{ports,tmp,runtime,share/applications,fsroot/tmp}
chmod 700 "$sandbox/runtime"
echo "not a program" > "$sandbox/notes.txt"

# The desktop's menu, as the program lists it (nothing here is started).
entry() {
  printf '[Desktop Entry]\nType=Application\nName=%s\nName[zh_CN]=%s\nExec=true\n' "$2" "$3" \
    > "$sandbox/share/applications/$1.desktop"
}
entry editor "Text Editor" "文本编辑器"
entry browser "Web Browser" "网页浏览器"
entry slides "Presentation" "演示文稿"
entry player "Media Player" "媒体播放器"
entry calculator "Calculator" "计算器"

# A length of the windows at 100 %, in the screen's pixels at the scale.
px() { awk "BEGIN { printf \"%d\", $1 * $scale / 100 + 0.5 }"; }
tag=""
screen=1024x768x24
if [[ $scale != 100 ]]; then
  tag="-$scale"
  screen=3840x2160x24
fi

display=":$((90 + RANDOM % 100))"
# -noreset: the server keeps the X resources when its last client leaves;
# -dpi 96: a screen at 100 % (Xvfb's own 100 would scale the program by 100/96
# where no Xft.dpi is set).
Xvfb "$display" -screen 0 "$screen" -dpi 96 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if [[ $scale != 100 ]]; then
  echo "Xft.dpi: $((96 * scale / 100))" | xrdb -merge
fi
trayer --edge top --align right --widthtype request --height 32 --transparent false >/dev/null 2>&1 &
pids+=($!)
sleep 1

export TMPDIR="$sandbox/tmp" XDG_RUNTIME_DIR="$sandbox/runtime" VANTOR_PORTS="$sandbox/ports"
export VANTOR_INSTANCE_ROOT="$sandbox/fsroot"
export XDG_DATA_HOME="$sandbox/tmp" XDG_DATA_DIRS="$sandbox/share" QT_QPA_PLATFORM=xcb
unset LC_ALL LC_MESSAGES LANGUAGE
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI

# A visible window titled exactly "Vantor Assistant" of the given size (at
# 100 %, WxH), or with "+" after it at least that high: the notices are
# 306 x 150, the add dialog 460 wide and 100 high or as high as its rows need
# in the desktop's font (103 here).
find_sized() {
  local want="${1%+}" width height geometry
  width="$(px "${want%x*}")"
  height="$(px "${want#*x}")"
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '^Vantor Assistant$' 2>/dev/null); do
      geometry="$(xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}')"
      if [[ "$geometry" == "${width}x${height}" ]] \
         || [[ "$1" == *+ && "${geometry%x*}" == "$width" && "${geometry#*x}" -ge "$height" ]]; then
        echo "$w"; return 0
      fi
    done
    sleep 0.1
  done
  echo "no $1 window" >&2
  return 1
}
find_shell() {
  local w
  for _ in $(seq 100); do
    w="$(xdotool search --onlyvisible --name '^Vantor Assistant v' 2>/dev/null | head -1)"
    [[ -n "$w" ]] && { echo "$w"; return 0; }
    sleep 0.1
  done
  echo "no window" >&2
  return 1
}
gone() {
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Vantor Assistant$' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
}
# Clicks at a place of a window given at 100 %.
click() { xdotool mousemove --window "$1" "$(px "$2")" "$(px "$3")" click 1; sleep 0.3; }

# Waits for the next notice, saves it as $1 and closes it with Escape.
notice() {
  local w
  w="$(find_sized 306x150)"
  sleep 0.5
  import -window "$w" "$out/$1"
  xdotool windowfocus --sync "$w" key Escape
  sleep 0.3
}

# The add dialog's file chooser (the program's one large visible window besides
# the window and the dialog): types a path into it and accepts.
choose_file() {  # PATH PROGRAM_PID KNOWN_WINDOW...
  local path="$1" app="$2" w chooser=""
  shift 2
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
      [[ " $* " == *" $w "* ]] && continue
      # Not the tray icon, the other small window of the program.
      (( $(xdotool getwindowgeometry "$w" | awk -F'[ x]+' '/Geometry/ {print $3}') >= 200 )) && chooser="$w"
    done
    [[ -n "$chooser" ]] && break
    sleep 0.1
  done
  [[ -n "$chooser" ]] || { echo "no file chooser" >&2; return 1; }
  sleep 0.5
  xdotool windowfocus --sync "$chooser" type --delay 20 "$path"
  xdotool key --delay 100 Return
  sleep 0.5
}

start_program() {  # LANG WORKDIR BIN
  mkdir -p "$2"
  (cd "$2" && LANG="$1" exec "$3/vantor-assistant" >>"$sandbox/program.out" 2>&1) &
  pids+=($!)
}

shoot() {
  local lang="$1" suffix="$2" bin="$sandbox/bin$2" sim app shell dialog
  mkdir -p "$bin"
  cp "$program" "$bin/vantor-assistant"
  printf '[SavedApp]\nShell=/bin/sh\n' > "$bin/setting.ini"

  # No display on the line: the notice comes before the window.
  start_program "$lang" "$sandbox/work$suffix-alone" "$bin"
  app=${pids[-1]}
  notice "notice-port$suffix.png"
  find_shell >/dev/null
  kill "$app"; wait "$app" 2>/dev/null || true

  "$display_sim" --pty "$sandbox/ports/COM3" --no-stdin >"$sandbox/sim$suffix.out" 2>&1 &
  sim=$!
  pids+=($sim)
  for _ in $(seq 100); do [[ -L "$sandbox/ports/COM3" ]] && break; sleep 0.1; done

  # A first start in a new folder shows the window; OK with nothing selected.
  start_program "$lang" "$sandbox/work$suffix" "$bin"
  app=${pids[-1]}
  shell="$(find_shell)"
  sleep 1.5
  click "$shell" 225 592
  notice "notice-select$suffix.png"

  # Two programs selected (a click toggles one item).
  click "$shell" 80 80
  click "$shell" 380 80
  import -window "$shell" "$out/window$suffix.png"

  # Setting > Add, and each mistake the dialog refuses.
  click "$shell" 25 11
  xdotool key --delay 100 Down Return
  dialog="$(find_sized 460x100+)"
  sleep 0.5
  click "$dialog" 322 78                                # OK
  notice "notice-fill-name$suffix.png"
  click "$dialog" 150 21
  xdotool windowfocus --sync "$dialog" type "a/b"
  click "$dialog" 322 78
  notice "notice-name-separator$suffix.png"
  click "$dialog" 150 21
  xdotool windowfocus --sync "$dialog" key ctrl+a BackSpace type "Shell"
  click "$dialog" 322 78
  notice "notice-fill-path$suffix.png"
  click "$dialog" 408 50                                # Browse
  choose_file "$sandbox/notes.txt" "$app" "$shell" "$dialog"
  notice "notice-not-executable$suffix.png"
  click "$dialog" 408 50
  choose_file "$bin/vantor-assistant" "$app" "$shell" "$dialog"
  notice "notice-itself$suffix.png"
  click "$dialog" 408 50
  choose_file /bin/sh "$app" "$shell" "$dialog"
  import -window "$dialog" "$out/add-dialog$suffix.png"
  click "$dialog" 322 78
  notice "notice-exists$suffix.png"           # the dialog closes after it
  gone "$dialog"

  # A second start while this one runs brings its window forward; the notice
  # shows only when the running program does not answer (stopped meanwhile).
  kill -STOP "$app"
  start_program "$lang" "$sandbox/work$suffix-second" "$bin"
  notice "notice-running$suffix.png"
  wait "${pids[-1]}" || echo "the refused start ended with status $?" >&2
  kill -CONT "$app"

  # OK sends the selection to the display, then says so.
  click "$shell" 225 592
  notice "notice-saved$suffix.png"

  kill "$app" "$sim"; wait "$app" "$sim" 2>/dev/null || true
}

shoot C "$tag"
shoot zh_CN.UTF-8 "$tag-zh_CN"
ls -l "$out"
