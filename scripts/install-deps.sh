#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only packages that are missing are installed; nothing happens when all are present.
# Usage: scripts/install-deps.sh [--windows]   (--windows adds MinGW-w64, Wine and wixl)
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n libglib2.0-dev libxcb1-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool trayer imagemagick fonts-wqy-microhei
  python3 procps
  at-spi2-core python3-pyatspi gsettings-desktop-schemas dbus-daemon
  clang libclang-rt-14-dev
  dpkg-dev fakeroot file binutils lintian desktop-file-utils
  # The monitoring recipes' tests start these agents' binaries themselves, on
  # loopback and private configurations; promtool (in prometheus) checks the alert rule.
  prometheus-node-exporter zabbix-agent prometheus systemd
)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64 wine64 locales wixl xz-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq || true
# The agents' packages would start their services: a policy that refuses
# every start, for this install only, unless the machine has one of its own.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# Placed by install-deps.sh for the length of its install.\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
