#!/usr/bin/env bash
# Makes a fresh 64-bit Wine prefix, so that no run under test pays for creating
# it or prints Wine's messages about it. 32-bit programs run in it too, and
# where they run under emulation only the prefix's 32-bit part does.
# usage: wine-prefix.sh PREFIX
set -eu
export WINEPREFIX=$1 WINEDEBUG=-all
# No Mono or Gecko installers, no desktop menus, and no debugger left waiting
# on a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
rm -rf "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init
# The registry reaches the disk when the server ends.
/usr/lib/wine/wineserver -w
test -f "$WINEPREFIX/system.reg"
