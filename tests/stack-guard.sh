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

# Every byte of the guard differs across runs, so none is known in advance
# (nor left as it stands until seeded): six runs leave a random byte the
# same in all with odds of 2^-40. Without the generator, so it is too with
# each source of the fallback seed alone varying, the others frozen, so that
# a source lost, or mixed into fewer bytes, shows; four runs each (2^-24)
# keep the 32-bit test's time under QEMU in bounds.
for fixture in stack-guard stack-guard-no-generator stack-guard-only-{time,counter,process,thread,ticks}; do
	runs=6
	[[ $fixture != *-only-* ]] || runs=4
	for ((run = 0; run < runs; run++)); do "$loader" "$fixtures/$fixture.exe"; done |
		tr -d '\r' >"$scratch/guards"
	expect "$fixture: $runs runs, each byte of the guard differs between them: $(tr '\n' ' ' <"$scratch/guards")" \
		awk -v runs=$runs '{ for (i = 1; i <= length($0); i += 2) seen[i, substr($0, i, 2)]++
				if (length($0) != width && NR > 1) odd = 1; width = length($0) }
			END { for (i = 1; i <= width; i += 2) { n = 0
					for (key in seen) { split(key, at, SUBSEP); if (at[1] == i) n++ }
					if (n < 2) exit 1 }
				exit !(NR == runs && width >= 8 && !odd) }' "$scratch/guards"
done

# With every source frozen, nothing varies: so a source that is not frozen,
# and would make an "only one source" fixture vary on its own, shows.
for ((run = 0; run < 3; run++)); do "$loader" "$fixtures/stack-guard-only-none.exe"; done |
	tr -d '\r' >"$scratch/guards"
expect "stack-guard-only-none: every source frozen, 3 runs, one guard: $(tr '\n' ' ' <"$scratch/guards")" \
	test "$(wc -l <"$scratch/guards")" = 3 -a "$(sort -u "$scratch/guards" | wc -l)" = 1

# A Windows parent sees the whole exit code, 0xC0000409 (a shell under Wine
# only its low byte). A batch file's next line reads it after the run.
printf '@"%s" smash\r\n@echo %%errorlevel%%\r\n' \
	"$("$loader" winepath -w "$fixtures/stack-guard.exe" 2>/dev/null)" >"$scratch/smash.bat"
"$loader" cmd /c "$("$loader" winepath -w "$scratch/smash.bat" 2>/dev/null)" >"$scratch/out" 2>&1
expect "a smashed guard ends the process at once: STATUS_STACK_BUFFER_OVERRUN, nothing written, no exit handler run" \
	diff <(tr -d '\r' <"$scratch/out") - <<<-1073740791

finish
