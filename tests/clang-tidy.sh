#!/usr/bin/env bash
# .clang-tidy names each check it enforces: no glob, so that a newer
# clang-tidy adds none unasked; every name one that this clang-tidy runs, or
# one that came after it (the table below, with the release that brought it),
# so that a misspelt name, which clang-tidy passes over in silence, is found;
# and warnings are errors.
# usage: clang-tidy.sh SOURCE_DIR
set -u
cd "$1" || exit 1
. tests/harness.sh
needs clang-tidy
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A file of its own, so that the test reads the project's configuration.
: >"$scratch/empty.cpp"
config() { clang-tidy --config-file=.clang-tidy "$@" "$scratch/empty.cpp" -- 2>/dev/null; }
LC_ALL=C sed -n '/^Checks:/,/^[A-Za-z]/{/^  /{s/^ *//; s/,$//; p}}' .clang-tidy | sort >"$scratch/named"
config --list-checks | sed -n 's/^    //p' | sort >"$scratch/enabled"
config --checks='*' --list-checks | sed -n 's/^    //p' | sort >"$scratch/known"
version=$(clang-tidy --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')

expect "the checks are named, with no glob ($(wc -l <"$scratch/named") names)" \
	bash -c '[ -s "$0" ] && ! grep -q "[*?]" "$0"' "$scratch/named"
expect "clang-tidy $version enables exactly the named checks that it knows" \
	diff "$scratch/enabled" <(comm -12 "$scratch/named" "$scratch/known")
# The checks named that came after clang-tidy 14, Debian 12's.
later=$(cat <<'TABLE'
misc-const-correctness 15
misc-include-cleaner 17
readability-math-missing-parentheses 19
TABLE
)
while read -r name; do
	since=$(awk -v name="$name" '$1 == name { print $2 }' <<<"$later")
	expect "$name, named but unknown to clang-tidy $version, came in a later release (${since:-none})" \
		test -n "$since" -a "${since:-0}" -gt "${version:-0}"
done < <(comm -23 "$scratch/named" "$scratch/known")
expect "warnings are errors for every check named" \
	grep -qx "WarningsAsErrors: '\*'" .clang-tidy
finish
