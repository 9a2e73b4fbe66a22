#!/usr/bin/env bash
# Checks the examples of what the Command Prompt shows that each document
# gives, written "NAME, in code page ANSI, shows as SHOWN in code page OEM":
# SHOWN must be NAME's bytes in the ANSI code page read in the OEM one, as
# the code pages' tables (iconv's) have them. Each document gives two. A manual
# page (NAME.1 or NAME.1.in) is also read as man shows it where the terminal
# cannot show those letters (ASCII, the C locale's): there each letter beyond
# ASCII is its byte in the code page named, <C4> for C4.
# usage: code-pages.sh DOCUMENT...
set -u
export LC_ALL=C.UTF-8
. "$(dirname "$0")/harness.sh"
needs iconv groff
example='([^ ,]+), in code page ([0-9]+), shows as ([^ ;]+) in code page ([0-9]+)'
# bytes TEXT CODE_PAGE: TEXT in CODE_PAGE, each byte beyond ASCII as <HH>.
bytes() {
	printf '%s' "$1" | iconv -f UTF-8 -t "CP$2" | od -An -v -tu1 |
		awk '{ for (i = 1; i <= NF; i++) printf($i < 128 ? "%c" : "<%02X>", $i) }'
}
for document; do
	found=0 ascii=''
	# Its lines joined, wherever groff broke them.
	[[ $document != *.1 && $document != *.1.in ]] ||
		ascii=$(groff -k -Kutf-8 -mandoc -Tascii -P-c -P-b -P-u "$document" 2>/dev/null | tr -s ' \n' '  ')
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
		[ -z "$ascii" ] || expect "$(basename "$document") in ASCII: as the bytes, $(bytes "$name" "$ansi")" \
			grep -qF "$(bytes "$name" "$ansi"), in code page $ansi, shows as $(bytes "$shown" "$oem") in code page $oem" \
			<<<"$ascii"
	done < <(LC_ALL=C.UTF-8 grep -E -o -- "$example" "$document")
	expect "$(basename "$document") gives two examples (found $found)" test "$found" = 2
done
finish
