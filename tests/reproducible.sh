#!/usr/bin/env bash
# Checks the release that scripts/package makes.
# usage: reproducible.sh SOURCE_DIR GROUP
#   reproducible: the checked-in commit (given author and committer dates that
#             differ) built by two builders and compared byte for byte. The
#             second differs in all that a builder's machine can: folder,
#             file system (a tmpfs, where we are root its builds' too), time
#             zone, locale, umask, compiler and linker flags and search
#             paths in the environment, a g++ of its own first on PATH,
#             CMake's install mode and, where we are root, user. The first
#             signs its release. Then the source
#             archive is built as its users would, and the release installed
#             as the README says, in apt's simulation.
#   changes:  a work tree with changes of each kind is refused, and built
#             with --allow-uncommitted, saying so.
#   authenticode: the release signed with a throwaway certificate, its key
#             on a SoftHSM2 token of the test's own (through the default
#             module and through SoftHSM2's) and in a file:
#             the same bytes, signatures that verify, and fail once a byte
#             changes. The signed executables are left in SIGNED (as
#             windows-ARCH/username.exe), for the Windows tests.
# usage: reproducible.sh SOURCE_DIR GROUP [SIGNED]
set -u
source=$1 group=$2 signed=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
needs git
# A worktree's .git is a file: git alone knows a checkout.
git -C "$source" rev-parse --verify -q HEAD >/dev/null ||
	{ echo "$source is not a git checkout: no commit to build"; exit 77; }
# The default time, the commit's, is the one under test.
unset SOURCE_DATE_EPOCH

# refused FOLDER: scripts/package there makes no release.
refused() { ! (cd "$1" && scripts/package) >/dev/null 2>&1 && [ ! -e "$1/build/packages" ]; }

group_changes() {
	# A release is a commit: no change of any kind in the work tree; and a
	# commit whose archive is not its files, blob for blob (attributes that
	# git archive obeys), is refused too.
	local change what
	while IFS='|' read -r what change; do
		rm -rf "$scratch/changed"
		# A refusal seen where its setup failed would prove nothing.
		if git clone -q "$source" "$scratch/changed" && (cd "$scratch/changed" && eval "$change"); then
			expect "$what: no release" refused "$scratch/changed"
		else
			fail "$what: the change could not be made"
		fi
	done <<'TABLE'
a tracked file edited|echo >>README.md
a new file staged|echo new >NEWS && git add NEWS
a file that git does not know|echo new >NOTES
a tracked file deleted|rm LICENSE
a commit whose .gitattributes leaves a file out of archives|echo "LICENSE export-ignore" >.gitattributes && git add .gitattributes && git -c user.name=t -c user.email=t@invalid commit -qm attributes
a commit whose .gitattributes rewrites a file in archives|echo '$Format:%H$' >NOTES && echo "NOTES export-subst" >.gitattributes && git add NOTES .gitattributes && git -c user.name=t -c user.email=t@invalid commit -qm attributes
TABLE
	# Nor a copy inside another repository, dated by that one's commit.
	what="a copy inside another repository, no SOURCE_DATE_EPOCH: no release"
	if mkdir "$scratch/outer" && git -C "$scratch/outer" init -q &&
		git -C "$source" archive --prefix=username/ HEAD | tar -x -C "$scratch/outer" &&
		git -C "$scratch/outer" add -A &&
		git -C "$scratch/outer" -c user.name=outer -c user.email=outer@invalid commit -qm outer; then
		expect "$what" refused "$scratch/outer/username"
	else
		fail "$what: the copy could not be made"
	fi
	# Root on a checkout that another user owns is told what git says of it;
	# told to trust it, the refusals hold there as anywhere.
	local said status
	if [ "$EUID" = 0 ]; then
		rm -rf "$scratch/changed"
		git clone -q "$source" "$scratch/changed" && chown -R nobody:nogroup "$scratch/changed"
		said=$(cd "$scratch/changed" && scripts/package 2>&1)
		status=$?
		expect "root on another user's checkout: no release, and git's words on its ownership" \
			bash -c '[ "$0" != 0 ] && [[ $1 == *"dubious ownership"* ]] && [ ! -e "$2/build/packages" ]' \
			"$status" "$said" "$scratch/changed"
		mkdir "$scratch/root-home"
		HOME=$scratch/root-home git config --global --add safe.directory "$scratch/changed"
		echo >>"$scratch/changed/README.md"
		HOME=$scratch/root-home expect "and trusted, with a tracked file edited: no release" refused "$scratch/changed"
	else
		skip "root on another user's checkout" "only root can be root on another user's checkout"
	fi
	# Unless it is asked for, and then said.
	rm -rf "$scratch/changed"
	git clone -q "$source" "$scratch/changed" && echo >>"$scratch/changed/README.md"
	(cd "$scratch/changed" && scripts/package --allow-uncommitted) >"$scratch/changed.log" 2>&1
	expect "--allow-uncommitted, a tracked file edited: a release whose BUILDINFO says so" \
		grep -qx "Uncommitted changes: yes" "$scratch/changed/build/packages/BUILDINFO"
	[ -s "$scratch/changed/build/packages/SHA256SUMS" ] || tail -n 20 "$scratch/changed.log"
}

group_reproducible() {
	needs gpg
	local one=$scratch/one/username
	# The second builder's folder, on another file system (global: the trap
	# removes it).
	shm=$(mktemp -d /dev/shm/username-release.XXXXXX) || { fail "no folder on /dev/shm"; return; }
	trap 'rm -rf "$scratch" "$shm"' EXIT
	chmod 711 "$shm"
	# A folder name that a path used as a pattern, or pasted unquoted, would
	# break.
	local two="$shm/a+b (c) [d]/elsewhere"

	# Keys made for the test, never ones kept anywhere: one a release key,
	# one not. The release key only certifies, and signs with a subkey; an
	# expired key of its user id, made first, comes first in gpg's list.
	export GNUPGHOME=$scratch/gnupg
	mkdir -m 700 "$GNUPGHOME"
	local fingerprint subkey
	gpg --batch --passphrase '' --faked-system-time 20200101T000000 \
		--quick-gen-key "username release test <release@invalid>" ed25519 sign 1d >/dev/null 2>&1
	gpg --batch --yes --passphrase '' --quick-gen-key "username release test <release@invalid>" ed25519 cert 1d \
		>/dev/null 2>&1
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch" "$shm"' EXIT
	fingerprint=$(gpg --with-colons --list-secret-keys release@invalid 2>/dev/null |
		awk -F: '$1 == "sec" { p = 1 } $1 == "fpr" && p { print $10; p = 0 }' | tail -n 1)
	gpg --batch --passphrase '' --quick-add-key "$fingerprint" ed25519 sign 1d >/dev/null 2>&1
	subkey=$(gpg --with-colons --list-secret-keys "$fingerprint" 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }' | tail -n 1)
	gpg --batch --passphrase '' --quick-gen-key "username other test <other@invalid>" ed25519 sign 1d >/dev/null 2>&1

	# A commit whose author and committer dates differ: the release takes
	# the committer's, when the commit became what it is; dated ahead of
	# this clock (the 3rd of next month), so that no time of the builder's
	# can pass for it. It lists the release key in KEYS.
	local committed
	committed=$(date -u -d "$(date -u -d '+1 month' +%Y-%m-03) 12:00" +%s)
	git clone -q "$source" "$one" && echo "$fingerprint the release test" >>"$one/KEYS" &&
		git -C "$one" add KEYS &&
		GIT_AUTHOR_DATE="@1600000000 +0000" GIT_COMMITTER_DATE="@$committed +0000" git -C "$one" \
			-c user.name=builder -c user.email=builder@invalid commit -q -m dated ||
		{ fail "the dated commit could not be made"; return; }

	# One build after the other, so that a clock that leaks in shows.
	(cd "$one" && TZ=UTC LC_ALL=C.UTF-8 scripts/package --sign release@invalid) >"$one.log" 2>&1
	# The second builder differs in all that a builder's machine can.
	mkdir -p "$(dirname "$two")"
	(umask 002 && git clone -q "$one" "$two")
	# Its checkout's own settings, which no release may take: line ends
	# converted, a file left out of archives, and an edit hidden from
	# git status.
	git -C "$two" config core.autocrlf true
	echo "LICENSE export-ignore" >>"$two/.git/info/attributes"
	git -C "$two" update-index --skip-worktree src/main.cpp
	echo 'extern "C" const char builder_edit[] = "an edit that changes the program";' >>"$two/src/main.cpp"
	# (What the second builder takes from the test is on /dev/shm too: it
	# has a /tmp of its own.) A locale whose tools speak Russian (binutils'
	# "Машина:").
	mkdir "$shm/locales"
	localedef -i ru_RU -f UTF-8 "$shm/locales/ru_RU.UTF-8" >/dev/null 2>&1
	# Compilers of its own, which would build other bytes: a g++ first on
	# PATH, and where it can be, /usr/bin/c++.
	mkdir -p "$shm/shims"
	printf '#!/bin/sh\nexec /usr/bin/g++ "$@" -O0 -fno-stack-protector\n' >"$shm/shims/g++"
	chmod 755 "$shm/shims" "$shm/shims/g++"
	local as_builder=() machine=()
	if [ "$EUID" = 0 ] && unshare --mount true 2>/dev/null; then
		chmod 711 "$(dirname "$two")"
		# Its temporary files in a folder of its own, not the test's.
		mkdir "$two.tmp"
		chown -R nobody:nogroup "$two" "$two.tmp"
		as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups
			env HOME="$two.tmp" TMPDIR="$two.tmp")
		# Its own /etc, in a namespace of the test's: another local time
		# and another compiler for /usr/bin/c++. (A file bound over
		# /etc/localtime would cover the zone file it links to.) And its
		# own /tmp, a tmpfs, where scripts/package builds: the zips' order
		# must not come from the file system that lists their files.
		cp -a /etc "$shm/etc"
		ln -sfn /usr/share/zoneinfo/Pacific/Chatham "$shm/etc/localtime"
		ln -sfn "$shm/shims/g++" "$shm/etc/alternatives/c++"
		machine=(unshare --mount sh -c 'mount -n --bind "$0" /etc && mount -n -t tmpfs -o mode=1777 tmpfs /tmp &&
			exec "$@"' "$shm/etc")
	else
		skip "a second builder's user, local time, /usr/bin/c++ and /tmp" \
			"only root can build as another user, or mount its /etc and /tmp"
	fi
	(cd "$two" && umask 077 && "${machine[@]}" "${as_builder[@]}" env -u TZ LOCPATH="$shm/locales" LC_ALL=ru_RU.UTF-8 \
		CXXFLAGS=-fno-omit-frame-pointer CFLAGS=-O0 CPPFLAGS=-DBUILDER LDFLAGS=-Wl,-z,norelro \
		LD_RUN_PATH=/home/builder/lib CMAKE_INSTALL_MODE=ABS_SYMLINK PATH="$shm/shims:$PATH" \
		scripts/package) >"$two.log" 2>&1

	local tree artifact
	for tree in "$one" "$two"; do
		expect "$(basename "$tree"): scripts/package builds the release" \
			test -s "$tree/build/packages/SHA256SUMS"
		[ -s "$tree/build/packages/SHA256SUMS" ] || tail -n 20 "$tree.log"
	done
	local packages listed version wanted arch debian rpm programs=()
	read -ra packages < <(cd "$one/build/packages" && awk '{ printf "build/packages/%s ", $2 }' SHA256SUMS)
	listed=$(printf '%s\n' "${packages[@]##*/}" | LC_ALL=C sort | tr '\n' ' ')
	# For each row of cmake/posix-targets, a .deb, a tarball and, where it
	# has an RPM name, an RPM.
	version=$(cat "$one/build/release/version")
	wanted=(BUILDINFO "username-$version.tar.gz")
	for arch in x86 x64; do wanted+=("username-$version-windows-$arch.msi" "username-$version-windows-$arch.zip"); done
	while read -r debian _ rpm _; do
		wanted+=("username_${version}_$debian.deb" "username-$version-linux-$debian.tar.gz")
		[ "$rpm" = - ] || wanted+=("username-$version-1.$rpm.rpm")
		programs+=("build/release/linux-$debian/username")
	done < <("$source/scripts/posix-targets")
	expect "SHA256SUMS lists for each architecture its .deb, tarball and RPM, both zips, both installers, the source and BUILDINFO: $listed" \
		test "$listed" = "$(printf '%s\n' "${wanted[@]}" | LC_ALL=C sort | tr '\n' ' ')"
	expect "build/packages holds the release, signed, and nothing else" \
		diff <(cd "$one/build/packages" && ls) \
		<(printf '%s\n' "${packages[@]##*/}" SHA256SUMS SHA256SUMS.asc | LC_ALL=C sort)
	expect "the builder's own build folders are left alone" test ! -e "$one/build/native"
	for artifact in "${packages[@]}" "${programs[@]}" \
		build/release/windows-x86/username.exe build/release/windows-x64/username.exe; do
		expect "the same bytes both times: $artifact" cmp "$one/$artifact" "$two/$artifact"
	done
	expect "SHA256SUMS verifies the release" \
		bash -c 'cd "$0" && sha256sum --quiet -c SHA256SUMS' "$one/build/packages"
	expect "the release is dated by its commit's committer: SOURCE_DATE_EPOCH $committed" \
		grep -qx "SOURCE_DATE_EPOCH: $committed" "$one/build/packages/BUILDINFO"
	# Every cross toolchain of the table's, and rpm, with their versions.
	local toolchains=(rpm) triplet
	while read -r debian triplet _; do
		[ "$debian" = "$(dpkg --print-architecture)" ] ||
			toolchains+=("g++-12-${triplet//_/-}" "binutils-${triplet//_/-}" "libc6-dev-$debian-cross")
	done < <("$source/scripts/posix-targets")
	expect "BUILDINFO gives the version of every cross toolchain and of rpm, and misses nothing: ${toolchains[*]}" \
		bash -c '! grep -q "not installed" "$0" && shift && for package; do
			grep -qF -- " $package:" "$0" || exit 1; done' "$one/build/packages/BUILDINFO" "${toolchains[@]}"
	expect "without --authenticode, BUILDINFO says the Windows files are not signed" \
		grep -qx "Windows executables and installers: not signed" "$one/build/packages/BUILDINFO"

	# The signature, checked as the README says.
	local check
	check=$(grep -o 'gpg --verify SHA256SUMS.asc SHA256SUMS' "$source/README.md" | head -n 1)
	expect "the README's check of the signature passes: $check" \
		bash -c 'cd "$0" && eval "$1"' "$one/build/packages" "${check:-false}"
	expect "made by the listed key's signing subkey, not by the expired key of its user id" bash -c '
		cd "$0" && gpg --status-fd 1 --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null | grep -q "^\[GNUPG:\] VALIDSIG $1 .* $2\$"' \
		"$one/build/packages" "$subkey" "$fingerprint"
	cp "$one/build/packages/SHA256SUMS.asc" "$scratch/"
	sed '1s/^./x/' "$one/build/packages/SHA256SUMS" >"$scratch/SHA256SUMS"
	expect "and fails after one byte of SHA256SUMS changes" \
		bash -c '! (cd "$0" && eval "$1")' "$scratch" "${check:-true}"
	# Only a key that KEYS lists signs, and one that is not there or not
	# listed is refused before anything is built: the release stays.
	local key
	for key in other@invalid missing@invalid; do
		(cd "$one" && scripts/package --sign "$key") >"$scratch/refused.log" 2>&1
		expect "--sign $key: refused before building, the release left as it was" \
			bash -c '[ "$0" != 0 ] && cd "$1" && sha256sum --quiet -c SHA256SUMS && [ -e SHA256SUMS.asc ]' \
			"$?" "$one/build/packages"
	done

	local archive
	archive=$one/build/packages/username-$version.tar.gz

	# The read-back refuses packages that are not what was built: one that
	# holds a symlink, one whose program was not built here; an installer
	# without the row that puts its folder on Path, with the other
	# architecture's program in it, or of another version; a tarball with
	# another architecture's program; an RPM that the table asks for,
	# missing; and a release that SHA256SUMS does not describe: a file
	# changed (the source archive, BUILDINFO), one missing, one more. Each
	# doctored in place, then the release put back.
	local doctored kind status deb installer tarball
	cp -a "$one/build/packages" "$scratch/published"
	deb=$(echo "$one"/build/packages/username_*_amd64.deb)
	installer=$(echo "$one"/build/packages/username-*-windows-x86.msi)
	doctored=$scratch/doctored
	for kind in "a package with a symlink" "a package with another program" \
		"an installer with no Path row" "an installer with another program" "an installer of another version" \
		"a tarball with another architecture's program" "an RPM missing" \
		"a source archive changed" "a BUILDINFO changed" "a source archive missing" "a file more"; do
		rm -rf "$doctored"
		[[ $kind != "a package"* ]] || dpkg-deb -R "$deb" "$doctored"
		case $kind in
		*tarball*)
			mkdir "$doctored"
			tarball=$one/build/packages/username-$version-linux-amd64.tar.gz
			tar -xzf "$tarball" -C "$doctored"
			cp "$one/build/release/linux-arm64/username" "$doctored/username-$version-linux-amd64/bin/username"
			tar -czf "$tarball" -C "$doctored" "username-$version-linux-amd64" ;;
		*RPM*) rm "$one/build/packages/username-$version-1.riscv64.rpm" ;;
		*symlink) ln -s username "$doctored/usr/bin/whoever" ;;
		"a package with another program") cp /bin/true "$doctored/usr/bin/username" ;;
		*"no Path row") msibuild "$installer" -q "DELETE FROM Environment" ;;
		"an installer with another program") cmake -D EXE="$one/build/release/windows-x64/username.exe" -D ARCH=x86 \
			-D OUTPUT="$installer" -D VERSION="$(cat "$one/build/release/version")" -P "$one/cmake/msi.cmake" >/dev/null ;;
		*"another version") msibuild "$installer" -q "UPDATE Property SET Value = '0.0.1' WHERE Property = 'ProductVersion'" ;;
		"a source archive changed") echo garbage >"$archive" ;;
		"a BUILDINFO changed") echo "Commit: another" >>"$one/build/packages/BUILDINFO" ;;
		*missing) rm "$archive" ;;
		"a file more") cp "$one/build/release/windows-x64/username.exe" "$one/build/packages/extra.exe" ;;
		esac
		[[ $kind != "a package"* ]] || dpkg-deb --root-owner-group -b "$doctored" "$deb" >/dev/null
		# A package, installer or tarball doctored, or an RPM taken away,
		# along with SHA256SUMS: only what the release holds can give it away.
		[[ $kind != "a package"* && $kind != "an installer"* && $kind != "a tarball"* && $kind != "an RPM"* ]] ||
			(cd "$one/build/packages" && cut -d' ' -f3- SHA256SUMS | while IFS= read -r file; do
				[ ! -e "$file" ] || printf '%s\n' "$file"; done | xargs -d '\n' sha256sum -- >"$scratch/sums" &&
				cp "$scratch/sums" SHA256SUMS)
		(cd "$one" && scripts/package --read-back) >"$scratch/read-back.log" 2>&1
		status=$?
		expect "the read-back of $kind: refused" test "$status" != 0
		rm -rf "$one/build/packages"
		cp -a "$scratch/published" "$one/build/packages"
	done
	expect "and of the release as built: passes, saying that it read every file against SHA256SUMS" \
		bash -c 'cd "$0" && scripts/package --read-back | grep -q "files that SHA256SUMS lists is there and matches it"' "$one"

	# A run interrupted (Ctrl-C, to its process group, once it builds: its
	# source archive is made, and the first program) leaves the release
	# before it as it was, and no other.
	set -m
	env --default-signal=INT bash -c 'cd "$0" && exec scripts/package' "$one" >"$scratch/interrupted.log" 2>&1 &
	local interrupted=$! i
	set +m
	for ((i = 0; i < 1200; i++)); do
		[ -e "$one/build/release/packages/$(basename "$archive")" ] && [ -d "$one/build/release/native" ] && break
		sleep 0.1
	done
	kill -INT -- "-$interrupted"
	wait "$interrupted"
	expect "a run interrupted while it builds: the release before it, whole, and nothing else" \
		bash -c '[ "$0" != 0 ] && diff -r "$1" "$2" && [ ! -e "$2.previous" ]' "$?" "$scratch/published" "$one/build/packages"

	# The source archive, as a distribution takes it: the commit's files, and
	# outside any repository they build and run as the README says.
	mkdir "$scratch/committed" "$scratch/archived"
	git -C "$one" archive HEAD | tar -x -C "$scratch/committed"
	tar -xzf "$archive" -C "$scratch/archived"
	local archived
	archived=$scratch/archived/$(basename "$archive" .tar.gz)
	expect "the source archive holds exactly the commit's files, byte for byte, under $(basename "$archive" .tar.gz)/" \
		diff -r -x COMMIT "$scratch/committed" "$archived"
	expect "and COMMIT, which names the commit, its date and every file" bash -c \
		'diff <(printf "commit %s\ndate %s\n" "$(git -C "$0" rev-parse HEAD)" "$1"; git -C "$0" ls-tree -r HEAD | LC_ALL=C sort -t "	" -k2) "$2/COMMIT"' \
		"$one" "$committed" "$archived"
	expect "BUILDINFO names the source archive and its checksum" grep -qx \
		"Source archive: $(basename "$archive") SHA256 $(sha256sum "$archive" | cut -d' ' -f1)" \
		"$one/build/packages/BUILDINFO"
	mkdir "$scratch/unpacked"
	tar -xzf "$archive" -C "$scratch/unpacked"
	local build
	build=$(grep -m 1 '^cmake --preset native && .*build/native/username$' "$source/README.md")
	expect "unpacked outside a repository, the README's build-and-run command prints the name" \
		bash -c '! git -C "$0" rev-parse 2>/dev/null && cd "$0"/* && eval "$1" 2>/dev/null |
			tail -n 1 | diff - <(getent passwd "$EUID" | cut -d: -f1)' "$scratch/unpacked" "${build:-false}"

	# The release built again from its source archive as the README says,
	# with nothing set, and checked against its SHA256SUMS: the same bytes,
	# even where the archive is unpacked at the root of another repository.
	local rebuild version
	version=$(basename "$archive" .tar.gz)
	version=${version#username-}
	rebuild=$(grep -m 1 '^tar -xzf username-VERSION.tar.gz && .*sha256sum -c ' "$source/README.md")
	mkdir "$scratch/rebuild"
	cp "$one/build/packages/"* "$scratch/rebuild/"
	tar -xzf "$archive" -C "$scratch/rebuild"
	(cd "$scratch/rebuild/username-$version" && git init -q && mkdir debian && echo x >debian/rules &&
		git add -A && git -c user.name=other -c user.email=other@invalid commit -qm other) >/dev/null
	expect "the README's rebuild from the source archive (unpacked in another repository): the same SHA256SUMS" \
		bash -c 'cd "$0" && env -u SOURCE_DATE_EPOCH bash -c "$1" >"$0/rebuild.log" 2>&1 &&
			cmp SHA256SUMS "username-$2/build/packages/SHA256SUMS"' \
		"$scratch/rebuild" "${rebuild//VERSION/$version}" "$version"
	[ -s "$scratch/rebuild/username-$version/build/packages/SHA256SUMS" ] || tail -n 20 "$scratch/rebuild/rebuild.log"

	# The README's install from source, into a prefix of the user's, and its
	# uninstall, in the tree just built.
	local from_source uninstall
	from_source=$(grep -m 1 '^cmake --install build/native --prefix ' "$source/README.md")
	uninstall=$(grep -m 1 '^xargs .*build/native/install_manifest.txt$' "$source/README.md")
	mkdir "$scratch/home"
	expect "the README's install from source puts username and its page under the prefix: $from_source" \
		bash -c 'cd "$0"/* && HOME=$1 eval "$2" >/dev/null && [ -x "$1/.local/bin/username" ] &&
			[ -f "$1/.local/share/man/man1/username.1" ]' "$scratch/unpacked" "$scratch/home" "${from_source:-false}"
	expect "and its uninstall takes every file away: $uninstall" \
		bash -c 'cd "$0"/* && eval "$2" && [ -z "$(find "$1" ! -type d)" ]' \
		"$scratch/unpacked" "$scratch/home" "${uninstall:-false}"

	# The README's install command, run where a user has the release's files:
	# a folder that holds them alone, both architectures' packages among them.
	mkdir "$scratch/downloaded"
	cp "$one"/build/packages/* "$scratch/downloaded/"
	local install date
	install=$(grep -m 1 '^apt install ./' "$source/README.md")
	expect "the README's install command, in a folder of the release's files, takes this machine's package: $install" \
		bash -c 'cd "$0" && eval "apt-get install --simulate ${1#apt install }" |
			grep -q "^Inst username (.*\[$(dpkg --print-architecture)\])"' "$scratch/downloaded" "$install"
	# The manual page is dated as the release is.
	date=$(date -u -d "@$committed" '+%B %-d, %Y')
	expect "the manual page in the package is dated $date" bash -c 'dpkg-deb --fsys-tarfile "$0" |
		tar -xO ./usr/share/man/man1/username.1.gz | zcat | grep -qx ".Dd $1"' \
		"$(echo "$one"/build/packages/username_*_amd64.deb)" "$date"
}

# make_pki: in $scratch/pki, a CA and certificates that it issued, made for
# the test: for code signing (signing.pem, its key signing.key, also in PKCS#8
# and encrypted with the passphrase in the file pass), the same key's expired
# one and one for servers, and a key of no certificate (other.key); chain.pem
# is the signing certificate and then the CA, ca-first.pem the other way.
# make_token: a SoftHSM2 token of the test's own (its settings and folder
# gone with the scratch folder), found by p11-kit's proxy, the default
# module, as every module the system registers is; its PIN in the file pin,
# that only its owner reads; $uri names the key on it, without the PIN.
make_pki() {
	pki=$scratch/pki
	mkdir "$pki"
	cat >"$pki/openssl.cnf" <<-'CONFIG'
		[req]
		distinguished_name = name
		prompt = no
		[name]
		CN = username test CA
		[ca]
		basicConstraints = critical, CA:true
		keyUsage = critical, keyCertSign
		[signing]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = codeSigning
		[server]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = serverAuth
	CONFIG
	(cd "$pki" && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
		-config openssl.cnf -extensions ca &&
		openssl req -new -newkey rsa:2048 -nodes -keyout signing.key -out signing.csr \
			-subj '/CN=username test signer' &&
		openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions signing -out signing.pem &&
		faketime '2019-01-01 00:00:00' openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key \
			-CAcreateserial -days 365 -extfile openssl.cnf -extensions signing -out expired.pem &&
		openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions server -out server.pem &&
		openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key &&
		cat signing.pem ca.pem >chain.pem && cat ca.pem signing.pem >ca-first.pem &&
		openssl pkcs8 -topk8 -nocrypt -in signing.key -out signing.p8 &&
		(umask 077 && echo "a passphrase of the test's" >pass) &&
		openssl pkey -in signing.key -aes256 -passout file:pass -out encrypted.key) >"$pki/log" 2>&1 ||
		{ cat "$pki/log"; fail "the test's certificates could not be made"; return 1; }
}
make_token() {
	[ -n "$(find /usr/lib -path '*/engines-3/pkcs11.so' 2>/dev/null)" ] ||
		{ echo "no OpenSSL pkcs11 engine (libengine-pkcs11-openssl)"; exit 77; }
	export SOFTHSM2_CONF=$scratch/softhsm2.conf
	mkdir "$scratch/tokens"
	printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$scratch/tokens" >"$SOFTHSM2_CONF"
	# A PIN that nothing else on the machine says, so that ps cannot show
	# it by chance.
	pin=pin-$RANDOM$RANDOM$RANDOM
	(umask 077 && printf '%s' "$pin" >"$pki/pin")
	# The one place it stands on a command line: the token's set-up.
	softhsm2-util --init-token --free --label username-test --pin "$pin" --so-pin 5678 >"$pki/log" 2>&1 &&
		softhsm2-util --import "$pki/signing.p8" --token username-test --label signing --id 01 --pin "$pin" \
			>"$pki/log" 2>&1 || { cat "$pki/log"; fail "the test's token could not be made"; return 1; }
	uri="pkcs11:token=username-test;object=signing;type=private;pin-source=file:$pki/pin"
}

group_refused() {
	# Whatever is wrong with a key is found before anything is built: each
	# refusal says what is wrong, shows no PIN, and leaves the release before
	# it (build/packages) and build/release as they were.
	needs gpg openssl osslsigncode softhsm2-util faketime
	local pki uri pin tree=$scratch/refused/username
	make_pki && make_token || return
	# OpenPGP keys made for the test, two of each user id: one that only
	# certifies and one that signs; an expired one and a new one; two that
	# sign.
	export GNUPGHOME=$scratch/gnupg
	mkdir -m 700 "$GNUPGHOME"
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	local who listed=()
	key() { gpg --batch --yes --passphrase '' "$@" >/dev/null 2>&1; }
	for who in certifying expired two; do
		case $who in
		certifying) key --quick-gen-key "username $who test <$who@invalid>" ed25519 cert 1d ;;
		expired) key --faked-system-time 20200101T000000 --quick-gen-key "username $who test <$who@invalid>" ed25519 sign 1d ;;
		two) key --quick-gen-key "username $who test <$who@invalid>" ed25519 sign 1d ;;
		esac
		key --quick-gen-key "username $who test <$who@invalid>" ed25519 sign 1d
		# KEYS lists the first key of each user id, and both of the last.
		gpg --with-colons --list-secret-keys "$who@invalid" 2>/dev/null | awk -F: '$1 == "sec" { p = 1 } $1 == "fpr" && p { print $10; p = 0 }' |
			{ [ "$who" = two ] && cat || head -n 1; } >>"$scratch/listed"
	done
	mapfile -t listed <"$scratch/listed"
	# PIN files that are wrong, that others can read, or that end with a
	# line end (which the module would take as part of the PIN).
	(umask 077 && printf wrong >"$scratch/wrong-pin" && printf '%s\n' "$pin" >"$scratch/line-pin")
	cp "$pki/pin" "$scratch/open-pin"
	cp "$pki/signing.key" "$scratch/open.key"
	chmod 644 "$scratch/open-pin" "$scratch/open.key"
	git clone -q "$source" "$tree" && printf '%s the release test\n' "${listed[@]}" >>"$tree/KEYS" &&
		git -C "$tree" add KEYS && git -C "$tree" -c user.name=builder -c user.email=builder@invalid commit -q -m keys ||
		{ fail "the commit listing the keys could not be made"; return; }
	# A release before: build/packages, and build/release as a build leaves it.
	mkdir -p "$tree/build/packages" "$tree/build/release"
	echo before >"$tree/build/packages/SHA256SUMS"
	echo before >"$tree/build/release/untouched"
	cp -a "$tree/build" "$scratch/before"
	local what words arguments said status
	while IFS='|' read -r what words arguments; do
		eval "set -- $arguments"
		said=$(cd "$tree" && scripts/package "$@" 2>&1 </dev/null)
		status=$?
		expect "$what: refused, saying \"$words\", with no PIN, before building" bash -c '[ "$0" != 0 ] &&
			[[ $1 == *"$2"* ]] && [[ $1 != *"$3"* ]] && diff -r "$4" "$5/build"' \
			"$status" "$said" "$words" "$pin" "$scratch/before" "$tree" || printf '%s\n' "$said" | tail -n 3
	done <<-'TABLE'
		--sign, a user id whose listed key only certifies|not a release key|--sign certifying@invalid
		--sign, a user id whose listed key has expired|not a release key|--sign expired@invalid
		--sign, a user id of two keys that sign|more than one key that can sign|--sign two@invalid
		--authenticode, the PIN in the URI|pin-source=file:PATH|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-value=$pin"
		--authenticode, an expired certificate|has expired|--authenticode "$pki/expired.pem" "$pki/signing.key"
		--authenticode, a certificate for servers|not for code signing|--authenticode "$pki/server.pem" "$pki/signing.key"
		--authenticode, a wrong PIN|Login failed|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-source=file:$scratch/wrong-pin"
		--authenticode, no such key on the token|not found|--authenticode "$pki/chain.pem" "${uri/object=signing/object=nothing}"
		--authenticode, an encrypted key and no passphrase|is encrypted|--authenticode "$pki/chain.pem" "$pki/encrypted.key"
		--authenticode, a wrong passphrase|wrong passphrase|--authenticode "$pki/chain.pem" "$pki/encrypted.key" --key-passphrase-file "$scratch/wrong-pin"
		--authenticode, a key of no certificate in CERT|holds no certificate of the key|--authenticode "$pki/chain.pem" "$pki/other.key"
		--authenticode, a PIN file that others can read|can be read by others|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-source=file:$scratch/open-pin"
		--authenticode, a PIN file that others can read, in the query|can be read by others|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*}?pin-source=file:$scratch/open-pin"
		--authenticode, a PIN file that others can read, without file:|can be read by others|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};PIN-SOURCE=$scratch/open-pin"
		--authenticode, two PIN files|more than one pin-source|--authenticode "$pki/chain.pem" "$uri?pin-source=file:$scratch/open-pin"
		--authenticode, a key file that others can read|can be read by others|--authenticode "$pki/chain.pem" "$scratch/open.key"
		--authenticode, a PIN file with a line end|ends with a line end|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-source=file:$scratch/line-pin"
	TABLE
}

group_authenticode() {
	needs openssl osslsigncode softhsm2-util faketime
	local pki uri pin
	make_pki && make_token || return

	# Signed when the certificate is: a signature cannot predate it. Given
	# by the builder, it is the one the release takes.
	export SOURCE_DATE_EPOCH
	SOURCE_DATE_EPOCH=$(date +%s)
	local token=$scratch/token/username file=$scratch/file/username tree
	for tree in "$token" "$file"; do
		git clone -q "$source" "$tree" || { fail "the source could not be cloned"; return; }
	done
	# The certificate named from the caller's folder, as a user would; the
	# token reached through the default module (p11-kit's proxy), while
	# another user reads every command line (ps) all along, until told to
	# stop. (The checks read the PIN from its file: on their command lines,
	# ps would show it.)
	local watcher=''
	if [ "$EUID" = 0 ]; then
		chmod 711 "$scratch"
		setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \
			'while [ ! -e "$0" ]; do ps -ww -eo args; sleep 0.02; done' "$scratch/stop" >"$scratch/ps.log" 2>&1 &
		watcher=$!
	fi
	(cd "$scratch/token" && username/scripts/package --authenticode ../pki/chain.pem "$uri") >"$token.log" 2>&1
	if [ -n "$watcher" ]; then
		touch "$scratch/stop"
		wait "$watcher"
		expect "another user's ps, polled while the release was signed, saw scripts/package and never the PIN" \
			bash -c 'grep -q "scripts/package --authenticode" "$0" && ! grep -qFf "$1" "$0"' "$scratch/ps.log" "$pki/pin"
	else
		skip "the PIN in another user's ps" "only root can be another user"
	fi
	expect "nor did the output" bash -c '! grep -qFf "$1" "$0"' "$token.log" "$pki/pin"
	# Built again in the same tree, the key reached through SoftHSM2's own
	# module, and CERT with the CA first: the same bytes, and in build only
	# the release (none left beside it).
	local first=$scratch/first
	mkdir -p "$first/release"
	cp -a "$token/build/packages" "$first/"
	cp -a "$token/build/release/windows-x86" "$token/build/release/windows-x64" "$first/release/"
	(cd "$token" && scripts/package --authenticode "$pki/ca-first.pem" "$uri" \
		--pkcs11-module "$(find /usr/lib -name libsofthsm2.so | head -n 1)") >>"$token.log" 2>&1
	expect "built twice in one tree: build holds the release, and no build/packages.previous" \
		bash -c 'cd "$0/build" && [ -s packages/SHA256SUMS ] && [ ! -e packages.previous ]' "$token"
	# An encrypted key file, its passphrase read from a file.
	(cd "$file" && scripts/package --authenticode "$pki/chain.pem" "$pki/encrypted.key" \
		--key-passphrase-file "$pki/pass") >"$file.log" 2>&1
	for tree in "$token" "$file"; do
		expect "$(basename "$(dirname "$tree")"): scripts/package --authenticode builds the release" \
			test -s "$tree/build/packages/SHA256SUMS"
		[ -s "$tree/build/packages/SHA256SUMS" ] || tail -n 20 "$tree.log"
	done
	local artifact signed_files=()
	for artifact in "$token"/build/packages/* "$token"/build/release/windows-*/username.exe; do
		artifact=${artifact#"$token/"}
		expect "the key on the token, through either module, with CERT in either order, and in a file give the same bytes: $artifact" \
			bash -c 'cmp "$0/$3" "$1/${3#build/}" && cmp "$0/$3" "$2/$3"' "$token" "$first" "$file" "$artifact"
		case $artifact in *.exe | *.msi) signed_files+=("$artifact") ;; esac
	done
	expect "two executables and two installers signed: ${signed_files[*]}" test "${#signed_files[@]}" = 4
	# BUILDINFO names the signer, the leaf, whichever order CERT has; and the
	# date the builder gave, which every entry of the packages and the
	# source archive bears.
	local sha256 sha1 buildinfo=$token/build/packages/BUILDINFO
	sha256=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	sha1=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha1 | sed 's/^[^=]*=//; s/://g')
	expect "BUILDINFO names the signing certificate by its SHA-256 fingerprint and SHA-1 thumbprint" grep -qxF \
		"Windows executables and installers: signed (Authenticode), certificate SHA-256 $sha256, SHA-1 thumbprint $sha1, subject CN=username test signer" \
		"$buildinfo"
	expect "BUILDINFO: the SOURCE_DATE_EPOCH given, $SOURCE_DATE_EPOCH" grep -qx "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH" "$buildinfo"
	local package dated
	dated=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
	for package in "$token"/build/packages/*.tar.gz "$token"/build/packages/*.deb; do
		expect "every entry of $(basename "$package") dated $dated" bash -c '
			case $0 in *.deb) dpkg-deb --fsys-tarfile "$0" ;; *) zcat "$0" ;; esac |
				TZ=UTC tar -tv --full-time | awk -v date="$1" "{ n++ } \$4 \" \" \$5 != date { bad++ } END { exit !(n && !bad) }"' \
			"$package" "$dated"
	done
	# Each signature verifies against the CA, by the signer that BUILDINFO
	# names, as the README says, and fails with another fingerprint, or once
	# one byte that it covers changes (in the code of a program, in the
	# tables of an installer).
	local check offset ca_sha256
	ca_sha256=$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	check=$(grep -m 1 -o 'osslsigncode verify -CAfile CA.pem -require-leaf-hash sha256:FINGERPRINT -in FILE' "$source/README.md")
	for artifact in "${signed_files[@]}"; do
		expect "the README's check: $check, for $artifact" bash -c 'check=${0//CA.pem/$1} check=${check//FINGERPRINT/$2}
			eval "${check//FILE/$3}" >/dev/null 2>&1' "${check:-false}" "$pki/ca.pem" "$sha256" "$token/$artifact"
		expect "and fails with the CA's fingerprint" bash -c 'check=${0//CA.pem/$1} check=${check//FINGERPRINT/$2}
			! eval "${check//FILE/$3}" >/dev/null 2>&1' "${check:-true}" "$pki/ca.pem" "$ca_sha256" "$token/$artifact"
		cp "$token/$artifact" "$scratch/changed"
		offset=5000
		[[ $artifact == *.exe ]] && offset=$((16#$(x86_64-w64-mingw32-objdump -h "$scratch/changed" |
			awk '$2 == ".text" { print $6 }') + 64))
		printf '\x5a' | dd of="$scratch/changed" bs=1 seek="$offset" conv=notrunc status=none
		expect "and fails once byte $offset changes" \
			bash -c '! osslsigncode verify -CAfile "$0" -in "$1" >/dev/null 2>&1 && ! cmp -s "$1" "$2"' \
			"$pki/ca.pem" "$scratch/changed" "$token/$artifact"
	done
	# The README's rebuild of a signed release, from its source archive, with
	# nothing set: the same SHA256SUMS.
	local rebuild version archive
	archive=$(echo "$token"/build/packages/username-*.tar.gz)
	version=$(basename "$archive" .tar.gz)
	version=${version#username-}
	rebuild=$(grep -m 1 '^tar -xzf username-VERSION.tar.gz && .*--signatures-from .*sha256sum -c ' "$source/README.md")
	mkdir "$scratch/rebuild"
	cp "$token/build/packages/"* "$scratch/rebuild/"
	expect "the README's rebuild of a signed release from its source archive: the same SHA256SUMS" \
		bash -c 'cd "$0" && env -u SOURCE_DATE_EPOCH bash -c "$1" >"$0/rebuild.log" 2>&1 &&
			cmp SHA256SUMS "username-$2/build/packages/SHA256SUMS"' \
		"$scratch/rebuild" "${rebuild//VERSION/$version}" "$version"
	[ -s "$scratch/rebuild/username-$version/build/packages/SHA256SUMS" ] || tail -n 20 "$scratch/rebuild/rebuild.log"
	# A signature that does not verify is not published: an osslsigncode
	# first on PATH that damages each installer it signs.
	mkdir "$scratch/damaging"
	cat >"$scratch/damaging/osslsigncode" <<-'SCRIPT'
		#!/bin/sh
		# Signs as osslsigncode does, then changes a byte of an installer it signed.
		/usr/bin/osslsigncode "$@" || exit
		for out; do :; done
		case $1:$out in sign:*.msi.signed) printf Z | dd of="$out" bs=1 seek=5000 conv=notrunc status=none ;; esac
	SCRIPT
	chmod 755 "$scratch/damaging/osslsigncode"
	cp "$file/build/packages/SHA256SUMS" "$scratch/released"
	(cd "$file" && PATH=$scratch/damaging:$PATH scripts/package --authenticode "$pki/chain.pem" "$pki/encrypted.key" \
		--key-passphrase-file "$pki/pass") >"$scratch/damaged.log" 2>&1
	expect "an installer whose signature does not verify: not published, the release left as it was" \
		bash -c '[ "$0" != 0 ] && grep -q "does not verify" "$3" && cd "$1" && cmp SHA256SUMS "$2" &&
			sha256sum --quiet -c SHA256SUMS' "$?" "$file/build/packages" "$scratch/released" "$scratch/damaged.log"
	if [ -n "$signed" ]; then
		rm -rf "$signed"
		mkdir -p "$signed"
		cp -r "$token/build/release/windows-x86" "$token/build/release/windows-x64" "$signed/"
	fi
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
