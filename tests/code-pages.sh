#!/usr/bin/env bash
# Checks the examples of what the Command Prompt shows that each document
# gives, written "NAME, in code page ANSI, shows as SHOWN in code page OEM":
# SHOWN must be NAME's bytes in the ANSI code page read in the OEM one, as
# the code pages' tables (iconv's) have them. Each document gives two.
# usage: code-pages.sh DOCUMENT...
set -u
export LC_ALL=C.UTF-8
. "$(dirname "$0")/harness.sh"
needs iconv
example='([^ ,]+), in code page ([0-9]+), shows as ([^ ;]+) in code page ([0-9]+)'
for document; do
	found=0
	while IFS= read -r line; do
		[[ $line =~ $example ]] || continue
		found=$((found + 1))
		name=${BASH_REMATCH[1]} ansi=${BASH_REMATCH[2]} shown=${BASH_REMATCH[3]} oem=${BASH_REMATCH[4]}
		read_back=$(printf '%s' "$name" | iconv -f UTF-8 -t "CP$ansi" | iconv -f "CP$oem" -t UTF-8)
		if [ "$read_back" = "$shown" ]; then
			pass "$(basename "$document"): $name in $ansi shows as $shown in $oem"
		else
			fail "$(basename "$document"): $name in $ansi shows as $read_back in $oem, not $shown"
		fi
	done < <(LC_ALL=C.UTF-8 grep -E -o -- "$example" "$document")
	expect "$(basename "$document") gives two examples (found $found)" test "$found" = 2
done
finish
