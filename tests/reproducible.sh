#!/usr/bin/env bash
# Builds the release of the checked-in commit twice and compares every
# artifact byte for byte. The second build differs in all that a builder's
# machine can: directory, time zone, umask, compiler and linker flags in the
# environment and, where we are root, user. Then installs the release as the
# README says, in apt's simulation.
# usage: reproducible.sh SOURCE_DIR
set -u
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
needs git
# A worktree's .git is a file: git alone knows a checkout.
git -C "$source" rev-parse --verify -q HEAD >/dev/null ||
	{ echo "$source is not a git checkout: no commit to build"; exit 77; }

one=$scratch/one/username two=$scratch/two/elsewhere
# The default time, the last commit's, is the one under test.
unset SOURCE_DATE_EPOCH

# A release is a commit of this project's own repository: not a work tree with
# changes, nor a copy inside another repository, dated by that one's commit.
refuses() { ! (cd "$1" && scripts/package) >/dev/null 2>&1 && [ ! -e "$1/build/packages" ]; }
# A refusal seen where its setup failed would prove nothing.
what="a work tree with uncommitted changes: no release"
if git clone -q "$source" "$scratch/changed" && echo >>"$scratch/changed/README.md"; then
	expect "$what" refuses "$scratch/changed"
else
	fail "$what: a changed clone could not be made"
fi
what="a copy inside another repository, no SOURCE_DATE_EPOCH: no release"
if mkdir "$scratch/outer" && git -C "$scratch/outer" init -q &&
	git -C "$source" archive --prefix=username/ HEAD | tar -x -C "$scratch/outer" &&
	git -C "$scratch/outer" add -A &&
	git -C "$scratch/outer" -c user.name=outer -c user.email=outer@invalid commit -qm outer; then
	expect "$what" refuses "$scratch/outer/username"
else
	fail "$what: the copy could not be made"
fi
# One build after the other, so that a clock that leaks in shows.
git clone -q "$source" "$one" && (cd "$one" && TZ=UTC scripts/package) >"$one.log" 2>&1
(umask 002 && git clone -q "$source" "$two")
as_builder=()
if [ "$EUID" = 0 ]; then
	chmod 711 "$scratch"
	# Its temporary files in a folder of its own, not the test's.
	mkdir "$scratch/two/tmp"
	chown -R nobody:nogroup "$scratch/two"
	as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups
		env HOME="$scratch/two" TMPDIR="$scratch/two/tmp")
else
	skip "a second builder's user" "only root can build as another user"
fi
(cd "$two" && umask 002 && TZ=Pacific/Chatham "${as_builder[@]}" env CXXFLAGS=-fno-omit-frame-pointer \
	CFLAGS=-O0 CPPFLAGS=-DBUILDER LDFLAGS=-Wl,-z,norelro scripts/package) >"$two.log" 2>&1

artifacts=(build/packages/SHA256SUMS build/release/native/username build/release/linux-arm64/username
	build/release/windows-x86/username.exe build/release/windows-x64/username.exe)
for tree in "$one" "$two"; do
	expect "$(basename "$tree"): scripts/package builds the release" \
		test -s "$tree/build/packages/SHA256SUMS"
	[ -s "$tree/build/packages/SHA256SUMS" ] || tail -n 20 "$tree.log"
done
read -ra packages < <(cd "$one/build/packages" && awk '{ printf "build/packages/%s ", $2 }' SHA256SUMS)
listed=$(printf '%s\n' "${packages[@]##*/}" | LC_ALL=C sort | tr '\n' ' ')
expect "SHA256SUMS lists both .debs, both zips and BUILDINFO: $listed" bash -c '[[ $0 == \
	"BUILDINFO username-"*"-windows-x64.zip username-"*"-windows-x86.zip username_"*"_amd64.deb username_"*"_arm64.deb " ]]' "$listed"
expect "build/packages holds the release and nothing else" \
	diff <(cd "$one/build/packages" && ls) <(printf '%s\n' "${packages[@]##*/}" SHA256SUMS | LC_ALL=C sort)
expect "the builder's own build folders are left alone" test ! -e "$one/build/native"
for artifact in "${artifacts[@]}" "${packages[@]}"; do
	expect "the same bytes both times: $artifact" cmp "$one/$artifact" "$two/$artifact"
done
expect "SHA256SUMS verifies the packages" \
	bash -c 'cd "$0" && sha256sum --quiet -c SHA256SUMS' "$one/build/packages"

# The README's install command, run where a user has the release's files:
# a folder that holds them alone, both architectures' packages among them.
mkdir "$scratch/downloaded"
cp "$one"/build/packages/* "$scratch/downloaded/"
install=$(grep -m 1 '^apt install ./' "$source/README.md")
expect "the README's install command, in a folder of the release's files, takes this machine's package: $install" \
	bash -c 'cd "$0" && eval "apt-get install --simulate ${1#apt install }" |
		grep -q "^Inst username (.*\[$(dpkg --print-architecture)\])"' "$scratch/downloaded" "$install"
# The manual page is dated as the release is: its commit's time.
date=$(date -u -d "@$(git -C "$source" log -1 --format=%ct)" '+%B %-d, %Y')
expect "the manual page in the package is dated $date" bash -c 'dpkg-deb --fsys-tarfile "$0" |
	tar -xO ./usr/share/man/man1/username.1.gz | zcat | grep -qx ".Dd $1"' \
	"$(echo "$one"/build/packages/username_*_amd64.deb)" "$date"

finish
