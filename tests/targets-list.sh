#!/usr/bin/env bash
# The README's list of Linux architectures is the table's: a line for each
# row of cmake/posix-targets, with its Debian and RPM names, and no other.
# usage: targets-list.sh README
set -u
here=$(dirname "$0")
. "$here/harness.sh"
expect "the README lists each row of cmake/posix-targets, its Debian and RPM names, and no other" \
	diff <(sed -n 's/^| `\([^`]*\)` | `\{0,1\}\([^ `|]*\)`\{0,1\} |.*/\1 \2/p' "$1") \
		<("$here/../scripts/posix-targets" | awk '{ print $1, $3 }')
finish
