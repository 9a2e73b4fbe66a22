#!/usr/bin/env bash
# Checks the stack guard that username.exe's start-up sets, through fixtures
# built the same way (fixtures/stack-guard.cpp), under Wine: one as username
# is, one whose random number generator fails.
# usage: stack-guard.sh LOADER FIXTURE_DIR   (WINEPREFIX: a ready prefix)
set -u
loader=$1 fixtures=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
export WINEDEBUG=-all

# ff0a00 is what stands until the guard is seeded.
for fixture in stack-guard stack-guard-no-generator; do
	first=$("$loader" "$fixtures/$fixture.exe") second=$("$loader" "$fixtures/$fixture.exe")
	expect "$fixture: the guard differs per run: $first, then $second" \
		bash -c '[ -n "$0" ] && [ "$0" != "$1" ] && [ "$0" != ff0a00 ] && [ "$1" != ff0a00 ]' "$first" "$second"
done

# A Windows parent sees the whole exit code, 0xC0000409 (a shell under Wine
# only its low byte). A batch file's next line reads it after the run.
printf '@"%s" smash\r\n@echo %%errorlevel%%\r\n' \
	"$("$loader" winepath -w "$fixtures/stack-guard.exe" 2>/dev/null)" >"$scratch/smash.bat"
"$loader" cmd /c "$("$loader" winepath -w "$scratch/smash.bat" 2>/dev/null)" >"$scratch/out" 2>&1
expect "a smashed guard ends the process at once: STATUS_STACK_BUFFER_OVERRUN, nothing written, no exit handler run" \
	diff <(tr -d '\r' <"$scratch/out") - <<<-1073740791

finish
