#!/usr/bin/env bash
# Builds the release of the checked-in commit twice, from clones in two
# different directories, and compares every artifact byte for byte.
# usage: reproducible.sh SOURCE_DIR
set -u
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"

# The default time, the last commit's, is the one under test. One build after
# the other, so that a clock that leaks in shows.
unset SOURCE_DATE_EPOCH
for tree in "$scratch/one/username" "$scratch/two/elsewhere"; do
	git clone -q "$source" "$tree" && "$tree/scripts/package" >"$tree.log" 2>&1
done

artifacts=(build/packages/SHA256SUMS build/native/username
	build/windows-x86/username.exe build/windows-x64/username.exe)
for tree in "$scratch/one/username" "$scratch/two/elsewhere"; do
	expect "$(basename "$tree"): scripts/package builds the release" \
		test -s "$tree/build/packages/SHA256SUMS"
	[ -s "$tree/build/packages/SHA256SUMS" ] || tail -n 20 "$tree.log"
done
read -ra packages < <(cd "$scratch/one/username/build/packages" && awk '{ printf "build/packages/%s ", $2 }' SHA256SUMS)
expect "SHA256SUMS lists the .deb and both zips" test "${#packages[@]}" = 3
for artifact in "${artifacts[@]}" "${packages[@]}"; do
	expect "the same bytes both times: $artifact" \
		cmp "$scratch/one/username/$artifact" "$scratch/two/elsewhere/$artifact"
done
expect "SHA256SUMS verifies the packages" \
	bash -c 'cd "$0" && sha256sum --quiet -c SHA256SUMS' "$scratch/one/username/build/packages"

finish
