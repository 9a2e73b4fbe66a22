#!/usr/bin/env bash
# Makes a fresh Wine prefix, so that no run under test pays for creating it
# or prints Wine's messages about it.
# usage: wine-prefix.sh LOADER PREFIX   (LOADER: wine for 32-bit, wine64)
set -eu
loader=$1
export WINEPREFIX=$2 WINEDEBUG=-all
[ "$loader" = wine ] && export WINEARCH=win32
rm -rf "$WINEPREFIX"
"/usr/lib/wine/$loader" wineboot --init
/usr/lib/wine/wineserver -w
test -f "$WINEPREFIX/system.reg"
