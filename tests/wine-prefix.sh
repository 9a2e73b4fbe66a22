#!/usr/bin/env bash
# Makes a fresh Wine prefix, so that no run under test pays for creating it
# or prints Wine's messages about it.
# usage: wine-prefix.sh LOADER PREFIX   (LOADER: wine for 32-bit, wine64)
set -eu
loader=$1
export WINEPREFIX=$2 WINEDEBUG=-all
# No Mono or Gecko installers, no desktop menus, and no debugger left waiting
# on a crash where the loader runs under emulation.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
[ "$loader" = wine ] && export WINEARCH=win32
rm -rf "$WINEPREFIX"
"/usr/lib/wine/$loader" wineboot --init
# The registry reaches the disk when the server ends.
/usr/lib/wine/wineserver -w
test -f "$WINEPREFIX/system.reg"
