#!/usr/bin/env bash
# Checks the release that scripts/package makes.
# usage: reproducible.sh SOURCE_DIR GROUP
#   reproducible: the checked-in commit (given author and committer dates that
#             differ) built by two builders and compared byte for byte. The
#             second differs in all that a builder's machine can: folder,
#             file system (a tmpfs), time zone, locale, umask, compiler and
#             linker flags and search paths in the environment, a g++ of
#             its own first on PATH, CMake's install mode and, where we are
#             root, user. The first signs its release. Then the source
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
	# A release is a commit: no change of any kind in the work tree.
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
	# one not.
	export GNUPGHOME=$scratch/gnupg
	mkdir -m 700 "$GNUPGHOME"
	local who
	for who in release other; do
		gpg --batch --passphrase '' --quick-gen-key "username $who test <$who@invalid>" ed25519 sign 1d \
			>/dev/null 2>&1
	done
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch" "$shm"' EXIT
	local fingerprint
	fingerprint=$(gpg --with-colons --list-secret-keys release@invalid | awk -F: '$1 == "fpr" { print $10; exit }')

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
	# A locale whose tools speak Russian (binutils' "Машина:").
	mkdir "$scratch/locales"
	localedef -i ru_RU -f UTF-8 "$scratch/locales/ru_RU.UTF-8" >/dev/null 2>&1
	# Compilers of its own, which would build other bytes: a g++ first on
	# PATH, and where it can be, /usr/bin/c++.
	mkdir -p "$scratch/shims"
	printf '#!/bin/sh\nexec /usr/bin/g++ "$@" -O0 -fno-stack-protector\n' >"$scratch/shims/g++"
	chmod 755 "$scratch/shims" "$scratch/shims/g++"
	local as_builder=() machine=()
	if [ "$EUID" = 0 ] && unshare --mount true 2>/dev/null; then
		chmod 711 "$scratch" "$(dirname "$two")"
		# Its temporary files in a folder of its own, not the test's.
		mkdir "$two.tmp"
		chown -R nobody:nogroup "$two" "$two.tmp"
		as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups
			env HOME="$two.tmp" TMPDIR="$two.tmp")
		# Its own /etc, in a namespace of the test's: another local time
		# and another compiler for /usr/bin/c++. (A file bound over
		# /etc/localtime would cover the zone file it links to.)
		cp -a /etc "$scratch/etc"
		ln -sfn /usr/share/zoneinfo/Pacific/Chatham "$scratch/etc/localtime"
		ln -sfn "$scratch/shims/g++" "$scratch/etc/alternatives/c++"
		machine=(unshare --mount sh -c 'mount -n --bind "$0" /etc && exec "$@"' "$scratch/etc")
	else
		skip "a second builder's user, local time and /usr/bin/c++" "only root can build as another user, or mount its /etc"
	fi
	(cd "$two" && umask 077 && "${machine[@]}" "${as_builder[@]}" env -u TZ LOCPATH="$scratch/locales" LC_ALL=ru_RU.UTF-8 \
		CXXFLAGS=-fno-omit-frame-pointer CFLAGS=-O0 CPPFLAGS=-DBUILDER LDFLAGS=-Wl,-z,norelro \
		LD_RUN_PATH=/home/builder/lib CMAKE_INSTALL_MODE=ABS_SYMLINK PATH="$scratch/shims:$PATH" \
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
	# without the row that puts its folder on Path, or with the other
	# architecture's program in it; a tarball with another architecture's
	# program; an RPM that the table asks for, missing. Each doctored in
	# place, then the release put back.
	local doctored kind status deb installer tarball
	cp -a "$one/build/packages" "$scratch/published"
	deb=$(echo "$one"/build/packages/username_*_amd64.deb)
	installer=$(echo "$one"/build/packages/username-*-windows-x86.msi)
	doctored=$scratch/doctored
	for kind in "a package with a symlink" "a package with another program" \
		"an installer with no Path row" "an installer with another program" \
		"a tarball with another architecture's program" "an RPM missing"; do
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
		*) cmake -D EXE="$one/build/release/windows-x64/username.exe" -D ARCH=x86 -D OUTPUT="$installer" \
			-D VERSION="$(cat "$one/build/release/version")" -P "$one/cmake/msi.cmake" >/dev/null ;;
		esac
		[[ $kind != "a package"* ]] || dpkg-deb --root-owner-group -b "$doctored" "$deb" >/dev/null
		(cd "$one" && scripts/package --read-back) >"$scratch/read-back.log" 2>&1
		status=$?
		expect "the read-back of $kind: refused" test "$status" != 0
		rm -rf "$one/build/packages"
		cp -a "$scratch/published" "$one/build/packages"
	done
	expect "and of the release as built: passes" bash -c 'cd "$0" && scripts/package --read-back >/dev/null' "$one"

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

group_authenticode() {
	needs openssl osslsigncode softhsm2-util
	local engine pki=$scratch/pki
	engine=$(find /usr/lib -path '*/engines-3/pkcs11.so' 2>/dev/null | head -n 1)
	[ -n "$engine" ] || { echo "no OpenSSL pkcs11 engine (libengine-pkcs11-openssl)"; exit 77; }
	# A CA, and a code-signing certificate that it issued, made for the
	# test; the certificate with its chain is what signs.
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
	CONFIG
	(cd "$pki" && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
		-config openssl.cnf -extensions ca &&
		openssl req -new -newkey rsa:2048 -nodes -keyout signing.key -out signing.csr \
			-subj '/CN=username test signer' &&
		openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions signing -out signing.pem &&
		cat signing.pem ca.pem >chain.pem &&
		openssl pkcs8 -topk8 -nocrypt -in signing.key -out signing.p8) >"$pki/log" 2>&1 ||
		{ cat "$pki/log"; fail "the test's certificates could not be made"; return; }
	# The token: SoftHSM2's, with its settings and its folder the test's own
	# (gone with the scratch folder), found by p11-kit's proxy, the default
	# module, as every module the system registers is.
	export SOFTHSM2_CONF=$scratch/softhsm2.conf
	mkdir "$scratch/tokens"
	printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$scratch/tokens" >"$SOFTHSM2_CONF"
	softhsm2-util --init-token --free --label username-test --pin 1234 --so-pin 5678 >"$pki/log" 2>&1 &&
		softhsm2-util --import "$pki/signing.p8" --token username-test --label signing --id 01 --pin 1234 \
			>"$pki/log" 2>&1 || { cat "$pki/log"; fail "the test's token could not be made"; return; }
	local uri="pkcs11:token=username-test;object=signing;type=private;pin-value=1234"

	# Signed when the certificate is: a signature cannot predate it.
	export SOURCE_DATE_EPOCH
	SOURCE_DATE_EPOCH=$(date +%s)
	local token=$scratch/token/username module=$scratch/module/username file=$scratch/file/username tree
	for tree in "$token" "$module" "$file"; do
		git clone -q "$source" "$tree" || { fail "the source could not be cloned"; return; }
	done
	# The certificate named from the caller's folder, as a user would; the
	# token reached through the default module (p11-kit's proxy), and through
	# SoftHSM2's own, named.
	(cd "$scratch/token" && username/scripts/package --authenticode ../pki/chain.pem "$uri") >"$token.log" 2>&1
	(cd "$module" && scripts/package --authenticode "$pki/chain.pem" "$uri" \
		--pkcs11-module "$(find /usr/lib -name libsofthsm2.so | head -n 1)") >"$module.log" 2>&1
	(cd "$file" && scripts/package --authenticode "$pki/chain.pem" "$pki/signing.key") >"$file.log" 2>&1
	for tree in "$token" "$module" "$file"; do
		expect "$(basename "$(dirname "$tree")"): scripts/package --authenticode builds the release" \
			test -s "$tree/build/packages/SHA256SUMS"
		[ -s "$tree/build/packages/SHA256SUMS" ] || tail -n 20 "$tree.log"
	done
	local artifact signed_files=()
	for artifact in "$token"/build/packages/* "$token"/build/release/windows-*/username.exe; do
		artifact=${artifact#"$token/"}
		expect "the key on the token, through either module, and in the file give the same bytes: $artifact" \
			bash -c 'cmp "$0/$3" "$1/$3" && cmp "$0/$3" "$2/$3"' "$token" "$module" "$file" "$artifact"
		case $artifact in *.exe | *.msi) signed_files+=("$artifact") ;; esac
	done
	expect "two executables and two installers signed: ${signed_files[*]}" test "${#signed_files[@]}" = 4
	local fingerprint
	fingerprint=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	expect "BUILDINFO names the certificate by its SHA-256 fingerprint" grep -qxF \
		"Windows executables and installers: signed (Authenticode), certificate SHA-256 $fingerprint" \
		"$token/build/packages/BUILDINFO"
	# Each signature verifies against the CA, and fails once one byte that it
	# covers changes (in the code of a program, in the tables of an
	# installer).
	local offset
	for artifact in "${signed_files[@]}"; do
		expect "osslsigncode verify -CAfile: $artifact" \
			osslsigncode verify -CAfile "$pki/ca.pem" -in "$token/$artifact"
		cp "$token/$artifact" "$scratch/changed"
		offset=5000
		[[ $artifact == *.exe ]] && offset=$((16#$(x86_64-w64-mingw32-objdump -h "$scratch/changed" |
			awk '$2 == ".text" { print $6 }') + 64))
		printf '\x5a' | dd of="$scratch/changed" bs=1 seek="$offset" conv=notrunc status=none
		expect "and fails once byte $offset changes" \
			bash -c '! osslsigncode verify -CAfile "$0" -in "$1" >/dev/null 2>&1 && ! cmp -s "$1" "$2"' \
			"$pki/ca.pem" "$scratch/changed" "$token/$artifact"
	done
	# A key that is not the certificate's is refused before anything is built.
	# (Building starts by emptying build/release.)
	cp "$file/build/packages/SHA256SUMS" "$scratch/released"
	touch "$file/build/release/untouched"
	(cd "$file" && scripts/package --authenticode "$pki/chain.pem" "$pki/ca.key") >"$scratch/refused.log" 2>&1
	expect "--authenticode with another key: refused before building, the release left as it was" \
		bash -c '[ "$0" != 0 ] && [ -e "$1/../release/untouched" ] && cd "$1" && cmp SHA256SUMS "$2" &&
			sha256sum --quiet -c SHA256SUMS' "$?" "$file/build/packages" "$scratch/released"
	if [ -n "$signed" ]; then
		rm -rf "$signed"
		mkdir -p "$signed"
		cp -r "$token/build/release/windows-x86" "$token/build/release/windows-x64" "$signed/"
	fi
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
