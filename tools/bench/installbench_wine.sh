#!/bin/bash
# How long the MSI takes to install under Wine: five silent installs
# (msiexec /i ... /qn), each followed by a silent removal, in a fresh private
# prefix that is deleted afterwards. As the Wine end-to-end test does, Wine's
# Task Scheduler service is started before each install, so the install's
# registration of the start at login runs as it would on Windows.
#
#   tools/bench/installbench_wine.sh [build-windows/vantor-assistant-VERSION-x64.msi]
#
# Prints the load average before and after, and each install's wall time. Only
# msiexec and the program's --autostart run: no port is opened.
set -u
msi=$(realpath "${1:-$(ls "$(dirname "$0")"/../../build-windows/vantor-assistant-*-x64.msi | head -n 1)}")
export WINEPREFIX=$(mktemp -d)/prefix WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
trap '$wineserver -k 2>/dev/null; rm -rf "$(dirname "$WINEPREFIX")"' EXIT
$wine wineboot -i >/dev/null 2>&1
echo "installing $msi five times"
uptime
for run in 1 2 3 4 5; do
  until $wine net start schedule 2>&1 | grep -qE "started|already running"; do sleep 1; done
  /usr/bin/time -f "run $run: msiexec /i took %e s" $wine msiexec /i "Z:${msi//\//\\}" /qn
  test -e "$WINEPREFIX/drive_c/windows/system32/tasks/Vantor Assistant" && echo "  start at login registered"
  $wine msiexec /x "Z:${msi//\//\\}" /qn
  echo "  removal: status $?"
done
uptime
