#!/usr/bin/env bash
# Makes a fresh 64-bit Wine prefix, so that no run under test pays for creating
# it or prints Wine's messages about it. 32-bit programs run in it too, and
# where they run under emulation only the prefix's 32-bit part does.
#
# Then starts a server that stays until "stop", which ends it and removes its
# folder, and fails where it will not end. A server that ends on its own, a
# few seconds after its last program, can be ending just as the next program
# connects, which then fails ("recvmsg: Connection reset by peer").
# usage: wine-prefix.sh PREFIX [stop]
set -eu
export WINEPREFIX=$1 WINEDEBUG=-all
server=/usr/lib/wine/wineserver
# Ends the prefix's server, if one runs, and removes its folder
# (TMPDIR/wine-XXXXXX, named in the prefix), which even asking for the server
# makes.
stop() {
	[ -d "$WINEPREFIX" ] || return 0
	"$server" -k 2>/dev/null || true
	timeout 30 "$server" -w || { echo "the prefix's server did not stop"; exit 1; }
	local folder
	folder=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
	[[ $folder == wine-?????? ]] || { echo "the prefix names no server folder: '$folder'"; exit 1; }
	rm -rf "${TMPDIR:-/tmp}/$folder"
}
# A server left from an earlier run that never stopped goes too.
stop
[ "${2:-}" = stop ] && exit 0

# No Mono or Gecko installers, no desktop menus, and no debugger left waiting
# on a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
rm -rf "$WINEPREFIX"
# Its 32-bit half where i386 programs can start (77: nowhere here).
"$(dirname "$0")/../scripts/with-i386" /usr/lib/wine/wine64 wineboot --init ||
	{ [ $? = 77 ] && /usr/lib/wine/wine64 wineboot --init; }
# The registry reaches the disk when the server ends.
"$server" -w
test -f "$WINEPREFIX/system.reg"
# It must not hold the test's output open, or CTest waits for it.
"$server" -p </dev/null >/dev/null 2>&1
# Nor may the services that the first program in the prefix starts, which
# take that program's descriptors and outlive it: start them here.
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
