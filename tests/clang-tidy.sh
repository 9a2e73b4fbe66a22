#!/usr/bin/env bash
# .clang-tidy names each check it enforces: from none (-*), with no glob but
# the compiler's own warnings (clang-diagnostic-*), so that a newer
# clang-tidy adds none unasked; every name one that this clang-tidy runs, or
# one that a later release brought or an earlier one had (the table below),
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
LC_ALL=C sed -n '/^Checks:/,/^[A-Za-z]/{/^  /{s/^ *//; s/,$//; p}}' .clang-tidy >"$scratch/list"
grep -vx -e '-\*' -e 'clang-diagnostic-\*' "$scratch/list" | LC_ALL=C sort >"$scratch/named"
config --list-checks | sed -n 's/^    //p' | sort >"$scratch/enabled"
config --checks='*' --list-checks | sed -n 's/^    //p' | sort >"$scratch/known"
version=$(clang-tidy --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')

expect "the checks are named from none, with no glob but the compiler's warnings ($(wc -l <"$scratch/named") names)" \
	bash -c '[ "$(head -n 1 "$1")" = "-*" ] && [ -s "$0" ] && ! grep -q "[*?]" "$0"' "$scratch/named" "$scratch/list"
expect "clang-tidy $version enables exactly the named checks that it knows" \
	diff "$scratch/enabled" <(comm -12 "$scratch/named" "$scratch/known")
# The checks named that some release of clang-tidy lacks: a release that has
# each (the first, where known; else the one it was seen in), and the first
# that has it no more.
others=$(cat <<'TABLE'
clang-analyzer-core.BitwiseShift 19 -
clang-analyzer-core.uninitialized.NewArraySize 19 -
misc-const-correctness 15 -
misc-include-cleaner 17 -
readability-math-missing-parentheses 19 -
clang-analyzer-unix.StdCLibraryFunctions 18 -
clang-analyzer-apiModeling.StdCLibraryFunctions - 18
cert-dcl21-cpp - 19
TABLE
)
while read -r name; do
	read -r since until < <(awk -v name="$name" '$1 == name { print $2, $3 }' <<<"$others")
	expect "$name, named but unknown to clang-tidy $version, is in a later release (${since:--}) or was in an earlier one (${until:--})" \
		bash -c '{ [ "$1" != - ] && [ "$1" -gt "$0" ]; } || { [ "$2" != - ] && [ "$2" -le "$0" ]; }' "${version:-0}" "${since:--}" "${until:--}"
done < <(comm -23 "$scratch/named" "$scratch/known")
expect "warnings are errors for every check named" \
	grep -qx "WarningsAsErrors: '\*'" .clang-tidy
finish
