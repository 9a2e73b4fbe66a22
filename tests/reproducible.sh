#!/usr/bin/env bash
# Checks whole releases that scripts/package makes, and only what needs one
# (tests/release-steps.sh checks each step on its own).
# usage: reproducible.sh SOURCE_DIR GROUP [SIGNED]
#   reproducible: the checked-in commit (given author and committer dates that
#             differ) built and signed (OpenPGP and Authenticode) by one
#             builder, then rebuilt as the README says from its source
#             archive, with its signatures, by a second builder that differs
#             in all that a builder's machine can: folder, file system (a
#             tmpfs, where we are root its builds' too), time zone, locale,
#             umask, compiler and linker flags and search paths in the
#             environment, a g++ of its own first on PATH, CMake's install
#             mode and, where we are root, user; compared byte for byte.
#             Rebuilt unsigned as the README says; then the source archive
#             is built as its users would, and the release installed as the
#             README says, in apt's simulation. The signed executables are
#             left in SIGNED (as windows-ARCH/username.exe), for the Windows
#             tests.
#   changes:  a work tree with changes of each kind, a commit that would
#             not archive as its files, and one whose README names the
#             project otherwise than its identity, refused.
#   refused:  each wrong key, certificate or time-stamp authority, and each
#             signed release to rebuild that does not check out, refused
#             before anything is built.
set -u
source=$1 group=$2 signed=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/release-keys.sh"
needs git
# A worktree's .git is a file: git alone knows a checkout.
git -C "$source" rev-parse --verify -q HEAD >/dev/null ||
	{ echo "$source is not a git checkout: no commit to build"; exit 77; }
# The default time, the commit's, is the one under test.
unset SOURCE_DATE_EPOCH
# The C libraries that the Linux targets are built against, as the checkout
# has fetched them (scripts/sysroot): the clones here have no build folder.
export USERNAME_DEB_CACHE=${USERNAME_DEB_CACHE:-$source/build/debs}

# Where the releases make their work folders: nothing may be left there.
# Its name has an I and an i, which a Turkish locale's ranges of letters
# leave out.
export TMPDIR=$scratch/tmp-Ii
mkdir "$TMPDIR"
# refused FOLDER: scripts/package there makes no release, and leaves no work
# folder.
refused() {
	! (cd "$1" && scripts/package) >/dev/null 2>&1 && [ ! -e "$1/build/packages" ] &&
		[ -z "$(find "$TMPDIR" -maxdepth 1 -name 'username-release.*')" ]
}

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
	# The identity filled in and committed as a new maintainer fills it in
	# (FILL), the README left as it was: the release would ship a README
	# that names the placeholders, and is refused, saying so; and the
	# releases page alone left a placeholder, in both, which the manifests
	# need: refused before anything is built, saying so.
	local fill='s|https://username.invalid/|https://example.org/username/|g; s|username@users.noreply.invalid|alex@example.org|g; s|The username developers|Alex Example|g'
	local said status what identity readme words
	while IFS='|' read -r what identity readme words; do
		rm -rf "$scratch/changed"
		[ "$readme" != - ] || readme=''
		if git clone -q "$source" "$scratch/changed" &&
			sed -i "${identity//FILL/$fill}" "$scratch/changed/cmake/identity" &&
			sed -i "${readme//FILL/$fill}" "$scratch/changed/README.md" &&
			git -C "$scratch/changed" -c user.name=t -c user.email=t@invalid commit -qam identity; then
			said=$(cd "$scratch/changed" && scripts/package 2>&1)
			status=$?
			expect "$what: no release, saying \"$words\"" \
				bash -c '[ "$0" != 0 ] && [[ $1 == *"$4"* ]] &&
					[ ! -e "$2/build/packages" ] && [ -z "$(find "$3" -maxdepth 1 -name "username-release.*")" ]' \
				"$status" "$said" "$scratch/changed" "$TMPDIR" "$words" || printf '%s\n' "$said" | tail -n 3
		else
			fail "$what: the identity could not be filled in"
		fi
	done <<-'TABLE'
		the identity filled in, the README left as it was|FILL|-|README.md does not name the project as cmake/identity does: it lacks the homepage, https://example.org/username/
		both filled in but the releases page|FILL; s#^releases .*#releases    https://username.invalid/releases/#|FILL; s#example.org/username/releases/>#username.invalid/releases/>#|only the placeholder of the releases page
	TABLE
	# Root on a checkout that another user owns is told what git says of it;
	# told to trust it, the refusals hold there as anywhere.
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
}

group_reproducible() {
	needs gpg openssl osslsigncode faketime
	local pki fingerprint subkey closed_url good_url one=$scratch/one/username
	make_pki && make_gpg_keys || return
	# Its Authenticode signatures time-stamped by an authority of the
	# test's on the loopback, whose root the system's authorities hold in
	# mount namespaces of the test's, for the first builder and the second;
	# where that cannot be, signed without.
	local stamping=(--no-timestamp) trusting=()
	if [ "$EUID" = 0 ] && [ -f /etc/ssl/certs/ca-certificates.crt ] && unshare --mount true 2>/dev/null; then
		make_tsa && start_tsa good tsa || return
		stamping=(--timestamp "$good_url")
		trusting=(unshare --mount sh -c 'mount -n --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
			"$pki/authorities.crt")
	else
		skip "a time-stamped release" "only root can give the system's authorities a root of the test's, in a namespace"
	fi
	trap 'gpgconf --kill gpg-agent; GNUPGHOME=$scratch/user-gnupg gpgconf --kill gpg-agent; rm -rf "$scratch" "${shm:-}"' EXIT
	# The second builder's folder, on another file system (global: the trap
	# removes it).
	shm=$(mktemp -d /dev/shm/username-release.XXXXXX) || { fail "no folder on /dev/shm"; return; }
	chmod 711 "$shm"
	# A folder name that a path used as a pattern, or pasted unquoted, would
	# break.
	local two="$shm/a+b (c) [d]/elsewhere"

	# A commit whose author and committer dates differ: the release takes
	# the committer's, when the commit became what it is; dated ahead of
	# this clock (the 3rd of next month), so that no time of the builder's
	# can pass for it. It lists the release key in KEYS, and names the
	# project's own addresses, in its identity and its README.
	local committed
	committed=$(date -u -d "$(date -u -d '+1 month' +%Y-%m-03) 12:00" +%s)
	git clone -q "$source" "$one" && sed -i '/^# No release has been signed yet\.$/d' "$one/KEYS" &&
		keys_listing <<<"$fingerprint" >>"$one/KEYS" &&
		sed -i 's/username\.invalid/username.example/; s/users\.noreply\.invalid/username.example/' "$one/cmake/identity" &&
		sed -i 's/username\.invalid/username.example/g; s/users\.noreply\.invalid/username.example/g' "$one/README.md" &&
		git -C "$one" add KEYS cmake/identity README.md &&
		GIT_AUTHOR_DATE="@1600000000 +0000" GIT_COMMITTER_DATE="@$committed +0000" git -C "$one" \
			-c user.name=builder -c user.email=builder@invalid commit -q -m dated ||
		{ fail "the dated commit could not be made"; return; }

	# The first builder signs its release, with OpenPGP and Authenticode,
	# its work folder in a TMPDIR of its own.
	mkdir "$scratch/one-tmp"
	(cd "$one" && TMPDIR=$scratch/one-tmp TZ=UTC LC_ALL=C.UTF-8 "${trusting[@]}" scripts/package --sign release@invalid \
		--authenticode "$pki/chain.pem" "$pki/encrypted.key" --key-passphrase-file "$pki/pass" "${stamping[@]}") >"$one.log" 2>&1
	expect "scripts/package builds the signed release, says where its time went, and leaves nothing in its TMPDIR" \
		bash -c '[ -s "$0/build/packages/SHA256SUMS" ] && [ -z "$(ls -A "$1")" ] &&
			grep -q "^scripts/package: time: source archive [0-9.]* s$" "$2" &&
			grep -q "^scripts/package: time: windows-x64 [0-9.]* s$" "$2"' "$one" "$scratch/one-tmp" "$one.log"
	[ -s "$one/build/packages/SHA256SUMS" ] || tail -n 20 "$one.log"
	local packages listed version wanted arch debian rpm programs=()
	read -ra packages < <(cd "$one/build/packages" && awk '{ printf "build/packages/%s ", $2 }' SHA256SUMS)
	listed=$(printf '%s\n' "${packages[@]##*/}" | LC_ALL=C sort | tr '\n' ' ')
	# For each row of cmake/posix-targets, a .deb, a tarball and, where it
	# has an RPM name, an RPM.
	version=$(cat "$one/build/release/version")
	# And, for the download address its identity gives, winget's and
	# Scoop's manifests.
	wanted=(BUILDINFO KEYS "username-$version.tar.gz" username.json username.username.yaml username.username.installer.yaml
		username.username.locale.en-US.yaml)
	for arch in x86 x64; do wanted+=("username-$version-windows-$arch.msi" "username-$version-windows-$arch.zip"); done
	while read -r debian _ rpm _; do
		wanted+=("username_${version}_$debian.deb" "username-$version-linux-$debian.tar.gz")
		[ "$rpm" = - ] || wanted+=("username-$version-1.$rpm.rpm")
		programs+=("build/release/linux-$debian/username")
	done < <("$source/scripts/posix-targets")
	programs+=(build/release/windows-x86/username.exe build/release/windows-x64/username.exe)
	expect "SHA256SUMS lists for each architecture its .deb, tarball and RPM, both zips, both installers, the source, BUILDINFO, KEYS and the manifests: $listed" \
		test "$listed" = "$(printf '%s\n' "${wanted[@]}" | LC_ALL=C sort | tr '\n' ' ')"
	expect "build/packages holds the release, signed, and nothing else" \
		diff <(cd "$one/build/packages" && ls) \
		<(printf '%s\n' "${packages[@]##*/}" SHA256SUMS SHA256SUMS.asc | LC_ALL=C sort)
	expect "the builder's own build folders are left alone" test ! -e "$one/build/native"
	expect "the release is dated by its commit's committer: SOURCE_DATE_EPOCH $committed, $(TZ=UTC date -d "@$committed" '+%F %T') UTC" \
		bash -c 'grep -qx "SOURCE_DATE_EPOCH: $1" "$0" && grep -qx "Date: $(TZ=UTC date -d "@$1" "+%F %T") UTC" "$0"' \
		"$one/build/packages/BUILDINFO" "$committed"
	expect "BUILDINFO names the system that built it, as os-release does" \
		grep -qx "Built on: $(. /etc/os-release && echo "$PRETTY_NAME")" "$one/build/packages/BUILDINFO"
	local sha256 sha1
	sha256=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	sha1=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha1 | sed 's/^[^=]*=//; s/://g')
	expect "BUILDINFO names the signing certificate by its SHA-256 fingerprint and SHA-1 thumbprint" grep -qxF \
		"Windows executables and installers: signed (Authenticode), certificate SHA-256 $sha256, SHA-1 thumbprint $sha1, subject CN=username test signer" \
		"$one/build/packages/BUILDINFO"
	local package dated
	dated=$(TZ=UTC date -d "@$committed" '+%Y-%m-%d %H:%M:%S')
	for package in "$one"/build/packages/*.tar.gz "$one"/build/packages/*.deb; do
		expect "every entry of $(basename "$package") dated $dated" bash -c '
			case $0 in *.deb) dpkg-deb --fsys-tarfile "$0" ;; *) zcat "$0" ;; esac |
				TZ=UTC tar -tv --full-time | awk -v date="$1" "{ n++ } \$4 \" \" \$5 != date { bad++ } END { exit !(n && !bad) }"' \
			"$package" "$dated"
	done
	# Its RPMs signed by the release key, which BUILDINFO names, as rpm
	# checks it once the key is imported as the README says: from the
	# release's folder alone (its KEYS), as the release's fingerprint is
	# checked with a gpg of a user's own, which then checks the signature.
	expect "BUILDINFO names the key of the RPMs' signatures" \
		grep -qx "RPMs: signed (OpenPGP), key $fingerprint" "$one/build/packages/BUILDINFO"
	local import
	mkdir "$scratch/rpm-keys"
	mkdir -m 700 "$scratch/user-gnupg"
	import=$(grep -m 1 '^gpg --import KEYS' "$source/README.md")
	expect "the README's import of the release's KEYS, in its folder, by a gpg that had no key, shows the release key's fingerprint: $import" \
		bash -c 'cd "$0" && export GNUPGHOME=$1 && eval "$2" 2>/dev/null | tr -d " " | grep -Eq "(^|=)$3\$"' \
		"$one/build/packages" "$scratch/user-gnupg" "${import:-false}" "$fingerprint"
	import=$(grep -m 1 '^rpm --import KEYS$' "$source/README.md")
	(cd "$one/build/packages" && eval "${import/#rpm /rpmkeys --root ${scratch@Q}/rpm-keys }")
	for package in "$one"/build/packages/*.rpm; do
		expect "rpm -K, the release key imported as the README says ($import): $(basename "$package") is signed, and good" \
			test "$(LC_ALL=C rpmkeys --root "$scratch/rpm-keys" -K "$package" 2>&1)" = "$package: digests signatures OK"
		expect "and its header signature is RSA with SHA-256 or stronger" bash -c '
			LC_ALL=C rpm -qp --nosignature --qf "%{RSAHEADER:pgpsig}" "$0" | grep -Eq "^RSA/SHA(256|384|512), "' "$package"
	done
	# The signatures, checked as the README says.
	local check artifact
	check=$(grep -o 'gpg --verify SHA256SUMS.asc SHA256SUMS' "$source/README.md" | head -n 1)
	expect "the README's check of the OpenPGP signature passes, with the key from the release's KEYS: $check" \
		bash -c 'cd "$0" && GNUPGHOME=$2 && export GNUPGHOME && eval "$1"' "$one/build/packages" "${check:-false}" \
		"$scratch/user-gnupg"
	check=$(grep -m 1 -o 'osslsigncode verify -CAfile ROOT.pem -require-leaf-hash sha256:FINGERPRINT -in FILE' "$source/README.md")
	for artifact in "$one"/build/packages/*.msi "$one"/build/release/windows-*/username.exe; do
		expect "the README's Authenticode check passes for ${artifact#"$one/"}" bash -c 'check=${0//ROOT.pem/$1} check=${check//FINGERPRINT/$2}
			"${@:5}" bash -c "${check//FILE/$3}" >"$4" 2>&1' "${check:-false}" "$pki/ca.pem" "$sha256" "$artifact" "$scratch/verify.log" \
			"${trusting[@]}" || tail -n 5 "$scratch/verify.log"
		[ ${#trusting[@]} = 0 ] || expect "and its time stamp verifies against the system's authorities" \
			grep -qx "Timestamp Server Signature verification: ok" "$scratch/verify.log"
	done
	if [ ${#trusting[@]} != 0 ]; then
		expect "BUILDINFO names the time-stamp authority and its certificate" grep -qxF \
			"Time stamps of the Authenticode signatures (RFC 3161): by the authority at $good_url, certificate SHA-256 $(openssl x509 -in "$pki/tsa.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//'), subject CN=username test time-stamp authority" \
			"$one/build/packages/BUILDINFO"
	else
		expect "BUILDINFO says the signatures are not time-stamped" grep -qxF \
			"Time stamps of the Authenticode signatures (RFC 3161): not time-stamped" "$one/build/packages/BUILDINFO"
	fi
	expect "the read-back, again: passes, saying that it read every file against SHA256SUMS" \
		bash -c 'cd "$0" && scripts/package --read-back |
			grep -q "files that SHA256SUMS lists is there and matches it.*its signature, SHA256SUMS.asc, is a good one by key $1, which KEYS lists"' \
		"$one" "$fingerprint"

	# The second builder differs in all that a builder's machine can, and
	# rebuilds the signed release as the README says, from its source
	# archive unpacked at the root of another repository, with the
	# signatures of the release's own files.
	local archive rebuild
	archive=$one/build/packages/username-$version.tar.gz
	mkdir -p "$two"
	cp "$one"/build/packages/* "$two/"
	tar -xzf "$archive" -C "$two"
	(cd "$two/username-$version" && git init -q && mkdir debian && echo x >debian/rules &&
		git add -A && git -c user.name=other -c user.email=other@invalid commit -qm other) >/dev/null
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
	local as_builder=() machine=() as_builder_cache=()
	if [ "$EUID" = 0 ] && unshare --mount true 2>/dev/null; then
		chmod 711 "$(dirname "$two")"
		# Its temporary files in a folder of its own, not the test's.
		mkdir "$shm/tmp"
		# Its own copy of the fetched C libraries, which it can read.
		cp -R "$USERNAME_DEB_CACHE" "$shm/debs"
		chown -R nobody:nogroup "$two" "$shm/tmp" "$shm/debs"
		as_builder_cache=(USERNAME_DEB_CACHE="$shm/debs")
		as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups
			env HOME="$shm/tmp" TMPDIR="$shm/tmp")
		# Its own /etc, in a namespace of the test's: another local time
		# and another compiler for /usr/bin/c++. (A file bound over
		# /etc/localtime would cover the zone file it links to.) And its
		# own /tmp, a tmpfs.
		cp -a /etc "$shm/etc"
		# The time-stamp authority's root among its authorities.
		[ ! -f "$pki/tsa-root.pem" ] || cat "$pki/tsa-root.pem" >>"$shm/etc/ssl/certs/ca-certificates.crt"
		ln -sfn /usr/share/zoneinfo/Pacific/Chatham "$shm/etc/localtime"
		ln -sfn "$shm/shims/g++" "$shm/etc/alternatives/c++"
		machine=(unshare --mount sh -c 'mount -n --bind "$0" /etc && mount -n -t tmpfs -o mode=1777 tmpfs /tmp &&
			exec "$@"' "$shm/etc")
	else
		skip "a second builder's user, local time, /usr/bin/c++ and /tmp" \
			"only root can build as another user, or mount its /etc and /tmp"
	fi
	# Its gpg holds no key: the release's KEYS gives the release key, which
	# the source's KEYS lists, to check SHA256SUMS.asc and the RPMs with.
	mkdir -m 700 "$shm/gnupg"
	[ ${#as_builder[@]} = 0 ] || chown -R nobody:nogroup "$shm/gnupg"
	rebuild=$(grep -m 1 '^tar -xzf username-VERSION.tar.gz && .*--signatures-from .*sha256sum -c ' "$source/README.md")
	(cd "$two" && umask 077 && "${machine[@]}" "${as_builder[@]}" env -u TZ -u SOURCE_DATE_EPOCH GNUPGHOME="$shm/gnupg" \
		LOCPATH="$shm/locales" LC_ALL=ru_RU.UTF-8 "${as_builder_cache[@]}" \
		CXXFLAGS=-fno-omit-frame-pointer CFLAGS=-O0 CPPFLAGS=-DBUILDER LDFLAGS=-Wl,-z,norelro \
		LD_RUN_PATH=/home/builder/lib CMAKE_INSTALL_MODE=ABS_SYMLINK PATH="$shm/shims:$PATH" \
		bash -c "${rebuild//VERSION/$version}") >"$two.log" 2>&1
	expect "the README's rebuild of the signed release, by a second builder that differs in all it can: the same SHA256SUMS" \
		cmp "$one/build/packages/SHA256SUMS" "$two/username-$version/build/packages/SHA256SUMS"
	[ -s "$two/username-$version/build/packages/SHA256SUMS" ] || tail -n 20 "$two.log"
	for artifact in "${packages[@]}" build/packages/SHA256SUMS "${programs[@]}"; do
		expect "the same bytes both times: $artifact" cmp "$one/$artifact" "$two/username-$version/$artifact"
	done

	# The README's rebuild of an unsigned release, from the same archive:
	# the same bytes for all that is not signed (the installers, the zips
	# that hold the signed programs, the RPMs, BUILDINFO, which names the
	# signers, and the manifests, which give the signed files' SHA-256).
	rebuild=$(grep -m 1 '^tar -xzf username-VERSION.tar.gz && cd username-VERSION && scripts/package && .*sha256sum -c ' "$source/README.md")
	mkdir "$scratch/unsigned"
	cp "$archive" "$scratch/unsigned/"
	grep -Ev ' (BUILDINFO|username-.*-windows-x(86|64)\.(msi|zip)|username-.*\.rpm|username\.json|username\.username\..*yaml)$' \
		"$one/build/packages/SHA256SUMS" >"$scratch/unsigned/SHA256SUMS"
	expect "the README's rebuild of an unsigned release from the source archive: the same bytes for all that is not signed" \
		bash -c 'cd "$0" && env -u SOURCE_DATE_EPOCH bash -c "$1" >"$0/rebuild.log" 2>&1 &&
			grep -qx "Windows executables and installers: not signed" "username-$2/build/packages/BUILDINFO"' \
		"$scratch/unsigned" "${rebuild//VERSION/$version}" "$version"
	[ -s "$scratch/unsigned/username-$version/build/packages/SHA256SUMS" ] || tail -n 20 "$scratch/unsigned/rebuild.log"
	local rpms
	rpms=$(printf '%s\n' "${packages[@]}" | grep -c '\.rpm$')
	# All but BUILDINFO, two installers, two zips, four manifests and the RPMs.
	expect "it held every other file of the release" test "$(wc -l <"$scratch/unsigned/SHA256SUMS")" = $((${#packages[@]} - 9 - rpms))

	# The source archive, as a distribution takes it: outside any repository
	# it builds and runs as the README says.
	mkdir "$scratch/unpacked"
	tar -xzf "$archive" -C "$scratch/unpacked"
	local build
	build=$(grep -m 1 -E '^(scripts/install-packages [^&]* && )?cmake --preset native && .*build/native/username$' "$source/README.md")
	expect "unpacked outside a repository, the README's build-and-run command prints the name" \
		bash -c '! git -C "$0" rev-parse 2>/dev/null && cd "$0"/* && eval "$1" 2>/dev/null |
			tail -n 1 | diff - <(getent passwd "$EUID" | cut -d: -f1)' "$scratch/unpacked" "${build:-false}"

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
	# apt writes its plan to its log even when it only simulates: the test's
	# own, not the machine's /var/log/apt.
	mkdir "$scratch/apt-log"
	local apt_log
	apt_log=$(stat -c '%y %s' /var/log/apt/eipp.log.xz 2>/dev/null || echo none)
	expect "the README's install command, in a folder of the release's files, takes this machine's package: $install" \
		bash -c 'cd "$0" && eval "apt-get -o Dir::Log=\"\$2\" install --simulate ${1#apt install }" |
			grep -q "^Inst username (.*\[$(dpkg --print-architecture)\])"' "$scratch/downloaded" "$install" "$scratch/apt-log"
	expect "and the machine's apt log as it was" \
		test "$(stat -c '%y %s' /var/log/apt/eipp.log.xz 2>/dev/null || echo none)" = "$apt_log"
	# The manual page is dated as the release is.
	date=$(date -u -d "@$committed" '+%B %-d, %Y')
	expect "the manual page in the package is dated $date" bash -c 'dpkg-deb --fsys-tarfile "$0" |
		tar -xO ./usr/share/man/man1/username.1.gz | zcat | grep -qx ".Dd $1"' \
		"$(echo "$one"/build/packages/username_*_amd64.deb)" "$date"

	# The signed programs, for the Windows tests.
	if [ -n "$signed" ]; then
		rm -rf "$signed"
		mkdir -p "$signed"
		cp -r "$one/build/release/windows-x86" "$one/build/release/windows-x64" "$signed/"
	fi
}

group_refused() {
	# Whatever is wrong with a key is found before anything is built: each
	# refusal says what is wrong, shows no PIN, and leaves the release before
	# it (build/packages) and build/release as they were.
	needs gpg openssl osslsigncode softhsm2-util faketime
	# shellcheck disable=SC2034 # the table's rows use uri
	local pki uri pin closed_url tree=$scratch/refused/username
	make_pki && make_token && make_tsa || return
	local fingerprint subkey
	make_gpg_keys || return
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	# PIN files that are wrong, that others can read, or that end with a
	# line end (which the module would take as part of the PIN).
	(umask 077 && printf wrong >"$scratch/wrong-pin" && printf '%s\n' "$pin" >"$scratch/line-pin")
	cp "$pki/pin" "$scratch/open-pin"
	cp "$pki/pin" "$scratch/group-pin"
	chmod 640 "$scratch/group-pin"
	cp "$pki/signing.key" "$scratch/open.key"
	chmod 644 "$scratch/open-pin" "$scratch/open.key"
	git clone -q "$source" "$tree" && sed -i '/^# No release has been signed yet\.$/d' "$tree/KEYS" &&
		keys_listing <"$scratch/listed" >>"$tree/KEYS" &&
		git -C "$tree" add KEYS && git -C "$tree" -c user.name=builder -c user.email=builder@invalid commit -q -m keys ||
		{ fail "the commit listing the keys could not be made"; return; }
	# Where a relative name would find it, were it read from the checkout
	# (which git is told to ignore).
	cp "$pki/pin" "$tree/pin" && echo /pin >>"$tree/.git/info/exclude"
	# A release before: build/packages, and build/release as a build leaves it.
	mkdir -p "$tree/build/packages" "$tree/build/release"
	echo before >"$tree/build/packages/SHA256SUMS"
	echo before >"$tree/build/release/untouched"
	cp -a "$tree/build" "$scratch/before"
	# A locale whose case rules are not ASCII's: Turkish folds I to ı.
	mkdir "$scratch/locales"
	localedef -i tr_TR -f UTF-8 "$scratch/locales/tr_TR.UTF-8" >/dev/null 2>&1 ||
		fail "the Turkish locale could not be made"
	# Signed releases to rebuild, each wrong in one way: a BUILDINFO edited
	# after SHA256SUMS was signed, a file changed, no SHA256SUMS.asc, one
	# signed by a key that KEYS does not list.
	local folder
	for folder in edited changed unsigned unlisted; do
		mkdir "$scratch/$folder"
		printf 'Windows executables and installers: signed (Authenticode), certificate SHA-256 %s\n' \
			"$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')" >"$scratch/$folder/BUILDINFO"
		echo "a file of the release" >"$scratch/$folder/username.zip"
		cp "$tree/KEYS" "$scratch/$folder/"
		(cd "$scratch/$folder" && sha256sum BUILDINFO KEYS username.zip >SHA256SUMS)
		[ "$folder" = unsigned ] || gpg --batch --local-user "$([ "$folder" = unlisted ] && echo other@invalid || echo "$fingerprint")" \
			--armor --detach-sign "$scratch/$folder/SHA256SUMS" >/dev/null 2>&1
	done
	echo "Windows executables and installers: signed (Authenticode), certificate SHA-256 AA" >"$scratch/edited/BUILDINFO"
	echo "another file" >"$scratch/changed/username.zip"
	local what words arguments said status locale
	while IFS='|' read -r what words arguments; do
		locale=()
		[[ $what != *"in Turkish"* ]] || locale=(LOCPATH="$scratch/locales" LC_ALL=tr_TR.UTF-8)
		eval "set -- $arguments"
		said=$(cd "$tree" && env "${locale[@]}" scripts/package "$@" 2>&1 </dev/null)
		status=$?
		expect "$what: refused, saying \"$words\", with no PIN, before building, leaving no work folder" bash -c '[ "$0" != 0 ] &&
			[[ $1 == *"$2"* ]] && [[ $1 != *"$3"* ]] && diff -r "$4" "$5/build" && [ -z "$(ls -A "$6")" ]' \
			"$status" "$said" "$words" "$pin" "$scratch/before" "$tree" "$TMPDIR" || printf '%s\n' "$said" | tail -n 3
	done <<-'TABLE'
		--sign, a user id whose listed key only certifies|not a release key|--sign certifying@invalid
		--sign, a user id whose listed key has expired|not a release key|--sign expired@invalid
		--sign, a user id of two keys that sign|more than one key that can sign|--sign two@invalid
		--sign, a listed key whose signing subkey's secret is missing|cannot sign here|--sign stub@invalid
		--sign, a key that KEYS does not list|not a release key|--sign other@invalid
		--sign, no such key|no secret key|--sign missing@invalid
		--sign, a listed Ed25519 key|is not RSA of 3072 bits or more|--sign ed25519@invalid
		--authenticode, the PIN in the URI|pin-source=file:PATH|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-value=$pin"
		--authenticode, an expired certificate|has expired|--authenticode "$pki/expired.pem" "$pki/signing.key"
		--authenticode, a certificate for servers|not for code signing|--authenticode "$pki/server.pem" "$pki/signing.key"
		--authenticode, a certificate for Microsoft's individual code signing alone|not for code signing|--authenticode "$pki/individual.pem" "$pki/signing.key"
		--authenticode, a certificate for Microsoft's commercial code signing and servers|not for code signing|--authenticode "$pki/commercial.pem" "$pki/signing.key"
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
		--authenticode, the PIN in the URI, in capitals|pin-source=file:PATH|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};PIN-VALUE=$pin"
		--authenticode, the PIN in the URI, in capitals, in Turkish|pin-source=file:PATH|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};PIN-VALUE=$pin"
		--authenticode, a PIN file that others can read, in capitals, in Turkish|can be read by others|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};PIN-SOURCE=FILE:$scratch/open-pin"
		--authenticode, a PIN file that its group can read|can be read by others|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-source=file:$scratch/group-pin"
		--authenticode, a PIN file named from the folder it runs in|by its full path|--authenticode "$pki/chain.pem" "${uri%%;pin-source=*};pin-source=file:pin"
		--authenticode, good signers and the identity's placeholders|holds placeholders (.invalid) for homepage, releases, downloads, issues, contact|--authenticode "$pki/chain.pem" "$pki/signing.key" --no-timestamp
		--authenticode, no time-stamp authority named|name the time-stamp authority of the Authenticode signatures (--timestamp URL)|--authenticode "$pki/chain.pem" "$pki/signing.key"
		--authenticode, a time-stamp authority that does not answer|(does it answer?)|--authenticode "$pki/chain.pem" "$pki/signing.key" --timestamp "$closed_url"
		--timestamp without --authenticode|are for --authenticode|--timestamp "$closed_url"
		--signatures-from, a BUILDINFO edited after SHA256SUMS was signed|does not match its SHA256SUMS|--signatures-from "$scratch/edited"
		--signatures-from, a file changed|does not match its SHA256SUMS|--signatures-from "$scratch/changed"
		--signatures-from, no SHA256SUMS.asc|nothing vouches for the signatures to be taken|--signatures-from "$scratch/unsigned"
		--signatures-from, SHA256SUMS signed by a key that KEYS does not list|SHA256SUMS.asc is not a good signature of SHA256SUMS by keys that KEYS lists|--signatures-from "$scratch/unlisted"
	TABLE
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
