#!/usr/bin/env bash
# Builds Qt 5.15 qtbase for 64-bit Windows from Debian's own Qt source package with
# Debian's MinGW-w64 (posix threads), for scripts/build-windows.sh when no ready
# Qt for Windows is at hand. About 45 minutes on 2 cores, about 3 GB while it builds.
# Usage: scripts/build-qt-mingw.sh WORKDIR
# Result: WORKDIR/qt5-mingw64 (Core, Gui, Widgets, Test; the windows platform plugin
# and the windowsvista style; host tools moc, rcc, uic, qmake), marked by
# WORKDIR/qt5-mingw64/.built once complete. Needs root (or sudo) for apt.
set -euo pipefail
work="$(mkdir -p "$1" && cd "$1" && pwd)"
cd "$work"
if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi

"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
  g++-mingw-w64-x86-64 make perl python3 xz-utils dpkg-dev
# Debian's sources come from the same mirror as its packages, with Types: deb-src.
if ! apt-cache showsrc qtbase-opensource-src >/dev/null 2>&1; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
apt-get source --download-only qtbase-opensource-src
rm -rf qtbase-everywhere-src-5.15.*
tar xf qtbase-opensource-src_*.orig.tar.xz
src=$(ls -d "$work"/qtbase-everywhere-src-5.15.*)

# qmake's win32-g++ spec calls the tools by their plain triplet names: point
# those at the posix-threads compilers, which the program is built with too.
mkdir -p tc
for t in addr2line ar as c++filt dlltool ld nm objcopy objdump ranlib readelf size strings strip windmc windres; do
  ln -sf "/usr/bin/x86_64-w64-mingw32-$t" "tc/x86_64-w64-mingw32-$t"
done
for t in gcc g++ c++ cpp; do ln -sf "/usr/bin/x86_64-w64-mingw32-$t-posix" "tc/x86_64-w64-mingw32-$t"; done

# Debian's source tree has no Wintab header: the windows platform plugin is built
# without Wintab tablet input (pointer and mouse input are unaffected).
pri=$src/src/plugins/platforms/windows/windows.pri
sed -i 's/^qtConfig(tabletevent) {/false {/' "$pri"
sed -i 's|^#if QT_CONFIG(tabletevent)|#if 0 // no Wintab header in this source tree|' \
  "$src/src/plugins/platforms/windows/qwindowscontext.cpp" \
  "$src/src/plugins/platforms/windows/qwindowspointerhandler.cpp"

# Only what the program uses: no OpenGL, D-Bus, ICU, SQL, network, XML, printing.
prefix=$work/qt5-mingw64
rm -rf build "$prefix" && mkdir build && cd build
"$src/configure" -xplatform win32-g++ -device-option CROSS_COMPILE="$work/tc/x86_64-w64-mingw32-" \
  -prefix "$prefix" -opensource -confirm-license -release -shared -nomake examples -nomake tests \
  -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-network -no-feature-concurrent \
  -no-feature-xml -no-feature-printer -no-feature-vulkan -qt-zlib -qt-libpng -qt-libjpeg \
  -qt-pcre -qt-harfbuzz -no-freetype -no-fontconfig
make -j"$(nproc)"
make install

# What a program's build does not need.
cd "$prefix"
rm -rf doc
strip bin/moc bin/qmake bin/rcc bin/uic bin/qlalr bin/qvkgen bin/tracegen
find plugins -name '*.a' -delete
cd "$work" && rm -rf build "$src"
touch "$prefix/.built"
echo "$prefix"
