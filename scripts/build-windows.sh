#!/usr/bin/env bash
# Builds the program for 64-bit Windows on Debian with MinGW-w64, then its
# deploy folder and its MSI installer:
#   BUILD_DIR/deploy/                          the folder to copy to a PC as it is
#   BUILD_DIR/vantor-assistant-VERSION-x64.msi the installer (msiexec /i … /qn)
# Usage: scripts/build-windows.sh [--no-qt-build] [BUILD_DIR]      (default: build-windows)
#
# Qt for Windows, the first that exists of:
#   1. $VANTOR_QT_MINGW: an unpacked Qt folder, or a .tar.xz of one;
#   2. ../shared/qt5-mingw64/*.tar.xz beside the repository;
#   3. a Qt unpacked or built into the cache by an earlier run;
#   4. a build from Debian's Qt source by scripts/build-qt-mingw.sh (about 45 min on 2 cores).
# With --no-qt-build the script stops with status 3 instead of step 4.
# Unpacked and built Qts are kept in $VANTOR_CACHE_DIR (default ~/.cache/vantor-assistant),
# outside the build folder, so a fresh build folder does not unpack or build Qt again.
# Translations are compiled with the host's lrelease and lconvert (qttools5-dev-tools).
set -euo pipefail
no_qt_build=0
if [[ "${1:-}" == "--no-qt-build" ]]; then
  no_qt_build=1
  shift
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(mkdir -p "${1:-$here/build-windows}" && cd "${1:-$here/build-windows}" && pwd)"
cache="${VANTOR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor-assistant}"
mkdir -p "$cache"

# Unpacks a Qt tarball once into the cache; prints the Qt folder.
unpack_qt() {
  local tarball=$1 key dir
  key="$(basename "$tarball" .tar.xz)-$(sha256sum "$tarball" | cut -c1-12)"
  dir="$cache/$key"
  if [[ ! -f "$dir/.unpacked" ]]; then
    echo "Unpacking $tarball into $dir" >&2
    rm -rf "$dir" && mkdir -p "$dir"
    tar -xJf "$tarball" -C "$dir"
    touch "$dir/.unpacked"
  fi
  unpack_qt_dir "$dir"
}

# The Qt folder inside an unpacked tarball (it holds one top folder, qt5-mingw64/).
unpack_qt_dir() {
  local config
  config=$(find "$1" -maxdepth 5 -path '*/lib/cmake/Qt5/Qt5Config.cmake' | head -1)
  echo "${config%/lib/cmake/Qt5/Qt5Config.cmake}"
}

qt=""
if [[ -n "${VANTOR_QT_MINGW:-}" ]]; then
  if [[ -d "$VANTOR_QT_MINGW" ]]; then
    qt="$(cd "$VANTOR_QT_MINGW" && pwd)"
  else
    qt="$(unpack_qt "$VANTOR_QT_MINGW")"
  fi
else
  shared=$(ls "$here"/../shared/qt5-mingw64/*.tar.xz 2>/dev/null | head -1 || true)
  if [[ -n "$shared" ]]; then
    qt="$(unpack_qt "$shared")"
  else
    built="$cache/qt-from-source"
    cached=$(ls -d "$cache"/*/.unpacked 2>/dev/null | head -1 || true)
    if [[ ! -f "$built/qt5-mingw64/.built" && -n "$cached" ]]; then
      qt="$(unpack_qt_dir "$(dirname "$cached")")"
    elif [[ ! -f "$built/qt5-mingw64/.built" ]]; then
      if [[ $no_qt_build == 1 ]]; then
        echo "No Qt for Windows given or found, and --no-qt-build: not building for Windows" >&2
        exit 3
      fi
      echo "No Qt for Windows given or found: building it from Debian's source (about 45 min)" >&2
      "$here/scripts/build-qt-mingw.sh" "$built"
    fi
    [[ -n "$qt" ]] || qt="$built/qt5-mingw64"
  fi
fi
[[ -f "$qt/lib/cmake/Qt5/Qt5Config.cmake" ]] || { echo "No Qt 5 CMake files in $qt" >&2; exit 1; }

# The host's Linguist tools: Qt for Windows carries no lrelease that runs here.
linguist=$(dirname "$(ls /usr/lib/*/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake | head -1)")

echo "Qt for Windows: $qt"
cmake -S "$here" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt" \
  -DQt5LinguistTools_DIR="$linguist" \
  -DVANTOR_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target deploy msi idlewindow
echo "Deploy folder: $build/deploy"
ls "$build"/*.msi
