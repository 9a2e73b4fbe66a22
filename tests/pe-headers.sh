#!/usr/bin/env bash
# Checks what a Windows machine sees of username.exe before running it.
# usage: pe-headers.sh EXECUTABLE FORMAT VERSION   (FORMAT: PE32 or PE32+)
set -u
exe=$1 format=$2 version=$3
headers=$(x86_64-w64-mingw32-objdump -p "$exe") || exit 1
. "$(dirname "$0")/harness.sh"

# same WHAT FOUND WANTED
same() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: found '$2'"; fi; }

same "format $format" "$(awk '$1 == "Magic" { print $3 }' <<<"$headers")" "($format)"
same "console subsystem" "$(awk '$1 == "Subsystem" { print $2 }' <<<"$headers")" 00000003
# The import table names each DLL, then the functions taken from it.
same "GetUserNameA from ADVAPI32.dll, and no other variant" \
	"$(awk '/DLL Name:/ { dll = $3 } $NF ~ /^GetUserName/ { print dll, $NF }' <<<"$headers")" \
	"ADVAPI32.dll GetUserNameA"
same "only system DLLs imported" \
	"$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | grep -Evix 'KERNEL32\.dll|ADVAPI32\.dll|msvcrt\.dll')" ""
# Resources: the manifest is UTF-8 text, the version strings UTF-16.
same "manifest runs asInvoker" \
	"$(grep -ao 'requestedExecutionLevel level="[a-zA-Z]*"' "$exe")" \
	'requestedExecutionLevel level="asInvoker"'
same "version resource says $version" \
	"$(x86_64-w64-mingw32-strings -el "$exe" | grep -x -A1 FileVersion)" "$(printf 'FileVersion\n%s' "$version")"

finish
