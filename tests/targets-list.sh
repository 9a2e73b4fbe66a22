#!/usr/bin/env bash
# The README's list of Linux architectures is the table's: a line for each
# row of cmake/posix-targets, with its Debian and RPM names, and no other;
# and each line names the systems whose C library its row's floor allows,
# and no other; and each of those systems has the install and remove lines
# of its own package manager.
# usage: targets-list.sh README
set -u
here=$(dirname "$0")
. "$here/harness.sh"
expect "the README lists each row of cmake/posix-targets, its Debian and RPM names, and no other" \
	diff <(sed -n 's/^| `\([^`]*\)` | `\{0,1\}\([^ `|]*\)`\{0,1\} |.*/\1 \2/p' "$1") \
		<("$here/../scripts/posix-targets" | awk '{ print $1, $3 }')

# The systems the README names, each release with its C library and the
# package manager that installs a package file there: a family of releases
# named one by one (each), or its oldest that the floor allows and later ones
# (oldest); then the name that the README's install lines give the family.
systems='RHEL and its rebuilds|each|RHEL|7 2.17 yum|8 2.28 dnf|9 2.34 dnf|10 2.39 dnf
Ubuntu|oldest|Ubuntu|18.04 2.27 apt|20.04 2.31 apt|22.04 2.35 apt|24.04 2.39 apt
Debian|oldest|Debian|10 2.28 apt|11 2.31 apt|12 2.36 apt
SLES and Leap|each|SLES and Leap|15 2.26 zypper
Amazon Linux|each|Amazon Linux|2 2.26 yum|2023 2.34 dnf'
# allowed FLOOR: the systems cell for that floor.
allowed() {
	local family how releases release glibc names cell=()
	while IFS='|' read -r family how _ releases; do
		names=()
		IFS='|' read -ra releases <<<"$releases"
		for release in "${releases[@]}"; do
			read -r release glibc _ <<<"$release"
			[ "$(printf '%s\n' "$glibc" "$1" | LC_ALL=C sort -V | head -n 1)" = "$1" ] && names+=("$release")
		done
		[ ${#names[@]} != 0 ] || continue
		if [ "$how" = oldest ]; then
			cell+=("$family ${names[0]} and later")
		elif [ ${#names[@]} = 1 ]; then
			cell+=("$family ${names[0]}")
		else
			local last=${names[-1]}
			unset 'names[-1]'
			cell+=("$family $(printf '%s, ' "${names[@]}" | sed 's/, $//') and $last")
		fi
	done <<<"$systems"
	printf '%s; ' "${cell[@]}" | sed 's/; $//'
}
while read -r debian _ _ _ _ _ _ _ _ floor; do
	expect "the README's line for $debian: $floor or later, and the systems of that C library or later" \
		grep -qxF "| \`$debian\` |$(grep -m 1 "^| \`$debian\` |" "$1" | cut -d'|' -f3-4)| $floor or later | $(allowed "$floor") |" "$1"
done < <("$here/../scripts/posix-targets")

# Each system the table names has the lines of its own package manager: the
# README's bold heading over a TOOL install line and a TOOL remove names it,
# as a release of a list (RHEL 8, 9 and 10) or with no release (Debian: all),
# and no other tool's heading names it.
mapfile -t sections < <(awk 'BEGIN { RS = "[*][*]" }
	NR % 2 == 0 { heading = $0; gsub(/\n/, " ", heading) }
	NR % 2 == 1 && NR > 1 && match($0, /\n(apt|dnf|yum|zypper) install \.\//) {
		tool = substr($0, RSTART + 1, RLENGTH - 1); sub(/ .*/, "", tool)
		print tool "|" (index($0, "`" tool " remove username`") ? "remove" : "-") "|" heading
	}' "$1")
names_it() {
	local number='[0-9][0-9.]*'
	[[ $1 =~ (^|[^[:alnum:]])$2(( $number,)*( $number and)? $3([^0-9.]|$)|([^ 0-9]|$| [^0-9])) ]]
}
while IFS='|' read -r family _ name releases; do
	IFS='|' read -ra releases <<<"$releases"
	for release in "${releases[@]}"; do
		read -r release _ tool <<<"$release"
		found=()
		for section in "${sections[@]}"; do
			IFS='|' read -r has remove heading <<<"$section"
			names_it "$heading" "$name" "$release" && found+=("$has $remove")
		done
		expect "$family $release: the README gives it $tool's lines (install and remove), and no other's" \
			test "${found[*]}" = "$tool remove"
	done
done <<<"$systems"
finish
