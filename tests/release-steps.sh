#!/usr/bin/env bash
# Checks each step of the release (scripts/release) on its own, on the
# smallest input that shows its faults; tests/reproducible.sh checks whole
# releases.
# usage: release-steps.sh SOURCE_DIR GROUP
#   source:       the source archive of a commit, and of that archive
#                 unpacked; a work tree's settings and changes.
#   authenticode: signing and verifying one executable and one installer
#                 with a key on a token and in a file; attaching.
#   openpgp:      choosing the key, signing SHA256SUMS, verifying.
#   read-back:    one architecture's packages and both Windows targets',
#                 as built and doctored.
#   records:      BUILDINFO, SHA256SUMS, and publishing whole.
#   readme:       the README against the project's identity.
#   work-folder:  scripts/package's work folder gone however it ends:
#                 refused, a tool failing, interrupted in any step.
set -u
source=$1 group=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/release-keys.sh"
steps=$source/scripts/release
native=$(dpkg --print-architecture)
# What the steps take from scripts/package.
export RELEASE_HOME=$scratch/home SOURCE_DATE_EPOCH=1700000000
mkdir "$RELEASE_HOME"
# The C libraries that the targets are built against, as the checkout has
# fetched them: the copies of it here have no build folder.
export USERNAME_DEB_CACHE=${USERNAME_DEB_CACHE:-$source/build/debs}

# work_tree FOLDER: the project as it stands (uncommitted changes too), to
# build from.
work_tree() {
	mkdir -p "$1"
	tar -C "$source" -c --exclude=./build --exclude=./.git . | tar -x -C "$1"
}
# build_targets OUT TARGET...: each target built by its step into OUT, from
# the work tree; OUT/programs/version as scripts/package writes it.
build_targets() {
	local out=$1 target
	shift
	[ -d "$scratch/tree" ] || work_tree "$scratch/tree"
	for target; do
		"$steps/build-target" "$scratch/tree" "$target" "$scratch/trees/$target" "$out" >"$scratch/build.log" 2>&1 ||
			{ tail -n 20 "$scratch/build.log"; fail "$target could not be built"; return 1; }
	done
	sed -n 's/^[[:space:]]*VERSION \([0-9][0-9.]*\)$/\1/p' "$scratch/tree/CMakeLists.txt" | head -n 1 \
		>"$out/programs/version"
	cp "$scratch/tree/cmake/identity" "$out/programs/identity"
}
# A commit of the project as it stands, with author and committer dates that
# differ, in a clone of its own.
commit_clone() {
	git clone -q "$source" "$1" && work_tree "$1" && git -C "$1" add -A &&
		GIT_AUTHOR_DATE="@1600000000 +0000" GIT_COMMITTER_DATE="@1650000000 +0000" \
			git -C "$1" -c user.name=builder -c user.email=builder@invalid commit -q --allow-empty -m tested
}

group_source() {
	needs git
	local clone=$scratch/clone version archived
	commit_clone "$clone" || { fail "the commit could not be made"; return; }
	version=$(sed -n 's/^[[:space:]]*VERSION \([0-9][0-9.]*\)$/\1/p' "$clone/CMakeLists.txt" | head -n 1)
	# The committer's date, where none is given.
	mkdir "$scratch/one"
	(unset SOURCE_DATE_EPOCH && "$clone/scripts/release/source-archive" "$scratch/one") >"$scratch/one.log" 2>&1
	expect "a commit's source archive: made, of version $version" test -f "$scratch/one/archive/username-$version.tar.gz"
	expect "dated by its committer, not its author" grep -qx 'date=1650000000' "$scratch/one/source.env"
	expect "and names its commit, with no changes" bash -c 'grep -qx "commit=$(git -C "$1" rev-parse HEAD)" "$0" &&
		grep -qx "changes=" "$0"' "$scratch/one/source.env" "$clone"
	mkdir "$scratch/committed" "$scratch/archived"
	git -C "$clone" archive HEAD | tar -x -C "$scratch/committed"
	tar -xzf "$scratch/one/archive/username-$version.tar.gz" -C "$scratch/archived"
	archived=$scratch/archived/username-$version
	expect "the source archive holds exactly the commit's files, byte for byte, under username-$version/" \
		diff -r -x COMMIT "$scratch/committed" "$archived"
	expect "and COMMIT, which names the commit, its date and every file" bash -c \
		'diff <(printf "commit %s\ndate %s\n" "$(git -C "$0" rev-parse HEAD)" 1650000000; git -C "$0" ls-tree -r HEAD | LC_ALL=C sort -t "	" -k2) "$1/COMMIT"' \
		"$clone" "$archived"
	expect "every entry owned by root, dated 1650000000" bash -c '
		TZ=UTC tar -tvzf "$0" --full-time | awk "\$2 != \"0/0\" || \$4 \" \" \$5 != \"2022-04-15 05:20:00\" { bad++ } END { exit bad }"' \
		"$scratch/one/archive/username-$version.tar.gz"
	expect "what is built is the archive unpacked" diff -r "$archived" "$scratch/one/source/username-$version"

	# The archive unpacked, at the root of another repository, with a file
	# that COMMIT does not name: the same archive, byte for byte, and the
	# date that COMMIT gives.
	(cd "$archived" && git init -q && echo x >NOTES && git add -A &&
		git -c user.name=other -c user.email=other@invalid commit -qm other) >/dev/null
	mkdir "$scratch/two"
	(unset SOURCE_DATE_EPOCH && "$archived/scripts/release/source-archive" "$scratch/two") >"$scratch/two.log" 2>&1
	expect "made again from the archive unpacked in another repository: the same bytes, dated by COMMIT" bash -c '
		cmp "$0/archive/$2" "$1/archive/$2" && grep -qx date=1650000000 "$1/source.env"' \
		"$scratch/one" "$scratch/two" "username-$version.tar.gz"
	# A date given is the one taken.
	mkdir "$scratch/dated"
	SOURCE_DATE_EPOCH=1700000001 "$clone/scripts/release/source-archive" "$scratch/dated" >/dev/null 2>&1
	expect "SOURCE_DATE_EPOCH given: taken" grep -qx date=1700000001 "$scratch/dated/source.env"
	# A commit dated ahead of the clock: archived at its date, but what is
	# built is dated now, or make would take its files for changed, for
	# ever, and build a signed program again.
	git clone -q "$clone" "$scratch/ahead-clone" &&
		GIT_COMMITTER_DATE="@4102444800 +0000" git -C "$scratch/ahead-clone" -c user.name=builder \
			-c user.email=builder@invalid commit -q --allow-empty -m ahead
	mkdir "$scratch/ahead"
	(unset SOURCE_DATE_EPOCH && "$scratch/ahead-clone/scripts/release/source-archive" "$scratch/ahead") >/dev/null 2>&1
	expect "a commit dated ahead of the clock: archived at its date, and what is built dated no later than now" bash -c '
		grep -qx date=4102444800 "$0/source.env" && [ -f "$0/source/$1/CMakeLists.txt" ] &&
			[ -z "$(find "$0/source" -newermt "@$(($(date +%s) + 1))" -print -quit)" ]' "$scratch/ahead" "username-$version"

	# A checkout's own settings reach nothing: line ends converted, a file
	# left out of archives, an edit hidden from git status.
	git -C "$clone" config core.autocrlf true
	echo "LICENSE export-ignore" >>"$clone/.git/info/attributes"
	git -C "$clone" update-index --skip-worktree src/main.cpp
	echo '// an edit that git status does not show' >>"$clone/src/main.cpp"
	mkdir "$scratch/settings"
	(unset SOURCE_DATE_EPOCH && "$clone/scripts/release/source-archive" "$scratch/settings") >/dev/null 2>&1
	expect "a checkout's autocrlf, info/attributes and hidden edit: the same archive, and it is built" bash -c '
		cmp "$0/archive/$2" "$1/archive/$2" && diff -r "$0/source" "$1/source"' \
		"$scratch/one" "$scratch/settings" "username-$version.tar.gz"
	git -C "$clone" update-index --no-skip-worktree src/main.cpp

	# Asked for, a work tree with a change is built as it stands, and says so.
	mkdir "$scratch/changed"
	(cd "$clone" && scripts/release/source-archive --allow-uncommitted "$scratch/changed") >/dev/null 2>&1
	expect "--allow-uncommitted, a file edited: built with the edit, and the changes said" bash -c '
		grep -qx "changes=yes" "$0/source.env" && tail -n 1 "$0/source/$1/src/main.cpp" | grep -q "does not show"' \
		"$scratch/changed" "username-$version"
	# Without it, refused, making nothing; and outside a checkout.
	mkdir "$scratch/refused"
	(cd "$clone" && scripts/release/source-archive "$scratch/refused") >"$scratch/refused.log" 2>&1
	expect "without it: refused, saying so, nothing made" bash -c '[ "$0" != 0 ] && grep -q "uncommitted changes" "$1" &&
		[ -z "$(ls "$2")" ]' "$?" "$scratch/refused.log" "$scratch/refused"
	# A commit whose archive would not be its files: refused, nothing made.
	echo "LICENSE export-ignore" >"$clone/.gitattributes"
	git -C "$clone" checkout -q src/main.cpp
	git -C "$clone" add .gitattributes && git -C "$clone" -c user.name=t -c user.email=t@invalid commit -qm attributes
	(cd "$clone" && scripts/release/source-archive "$scratch/refused") >"$scratch/refused.log" 2>&1
	expect "a commit that leaves a file out of its archive: refused, saying so, nothing made" bash -c '[ "$0" != 0 ] &&
		grep -q "the source is not commit" "$1" && [ -z "$(ls -A "$2")" ]' "$?" "$scratch/refused.log" "$scratch/refused"
	rm -rf "$archived/.git" "$archived/COMMIT"
	"$archived/scripts/release/source-archive" "$scratch/refused" >"$scratch/refused.log" 2>&1
	expect "neither a checkout nor an archive: refused, nothing made" bash -c '[ "$0" != 0 ] &&
		grep -q "nothing to build" "$1" && [ -z "$(ls "$2")" ]' "$?" "$scratch/refused.log" "$scratch/refused"
}

# A signature's checks: the README's, with the CA and the signer's
# fingerprint, and after a byte changes.
group_authenticode() {
	needs openssl osslsigncode softhsm2-util faketime x86_64-w64-mingw32-objdump
	local pki uri pin out=$scratch/out
	make_pki && make_token || return
	# Signed when the certificate is: a signature cannot predate it.
	SOURCE_DATE_EPOCH=$(date +%s)
	build_targets "$out" windows-x86 || return
	local exe=$out/programs/windows-x86/username.exe msi
	msi=$(echo "$out"/packages/*.msi)
	mkdir "$scratch/unsigned"
	cp "$exe" "$msi" "$scratch/unsigned/"

	mkdir "$scratch/signers"
	# The signer checked: through the default module (p11-kit's proxy),
	# while another user reads every command line (ps) all along, until told
	# to stop; then both files signed.
	local watcher=''
	if [ "$EUID" = 0 ]; then
		chmod 711 "$scratch"
		setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \
			'while [ ! -e "$0" ]; do ps -ww -eo args; sleep 0.02; done' "$scratch/stop" >"$scratch/ps.log" 2>&1 &
		watcher=$!
	fi
	# sign_with NAME CHECK_ARGUMENTS...: a signer checked into NAME, which
	# signs copies of both files in NAME.
	sign_with() {
		local name=$1 file
		shift
		"$steps/authenticode" check "$scratch/signers/$name" "$@" >"$scratch/$name.log" 2>&1 || return
		mkdir "$scratch/$name"
		for file in "$scratch/unsigned"/*; do
			cp "$file" "$scratch/$name/"
			"$steps/authenticode" sign "$scratch/signers/$name" "$scratch/$name/$(basename "$file")" \
				>>"$scratch/$name.log" 2>&1 || return
		done
	}
	expect "a key on a token, through p11-kit's proxy: checked, and both files signed" sign_with token "$pki/chain.pem" "$uri"
	if [ -n "$watcher" ]; then
		touch "$scratch/stop"
		wait "$watcher"
		expect "another user's ps, polled while it was checked and signed, saw the step and never the PIN" \
			bash -c 'grep -Eq "release/authenticode (check|sign)" "$0" && ! grep -qFf "$1" "$0"' "$scratch/ps.log" "$pki/pin"
	else
		skip "the PIN in another user's ps" "only root can be another user"
	fi
	expect "nor did the output" bash -c '! grep -qFf "$1" "$0"' "$scratch/token.log" "$pki/pin"
	expect "through SoftHSM2's own module, with CERT's CA first: checked, and both signed" sign_with module \
		"$pki/ca-first.pem" "$uri" --pkcs11-module "$(find /usr/lib -name libsofthsm2.so | head -n 1)"
	expect "an encrypted key file, its passphrase in a file: checked, and both signed" sign_with file \
		"$pki/chain.pem" "$pki/encrypted.key" --key-passphrase-file "$pki/pass"
	expect "checked without SOURCE_DATE_EPOCH: its probe signed now" \
		env -u SOURCE_DATE_EPOCH "$steps/authenticode" check "$scratch/signers/now" "$pki/chain.pem" "$pki/signing.key"
	"$steps/authenticode" check "$scratch/signers/refused" "$pki/chain.pem" "$pki/other.key" >/dev/null 2>&1
	expect "a check that fails: refused, leaving no signer" bash -c '[ "$0" != 0 ] && [ ! -e "$1" ]' "$?" "$scratch/signers/refused"
	local signed name
	for signed in "$scratch/token"/*.exe "$scratch/token"/*.msi; do
		name=$(basename "$signed")
		expect "the same key through either module, CERT in either order, and in a file: the same bytes, $name" \
			bash -c 'cmp "$0" "$1/module/$2" && cmp "$0" "$1/file/$2" && ! cmp -s "$0" "$1/unsigned/$2"' \
			"$signed" "$scratch" "$name"
	done
	# Each signature carries CERT's chain, each certificate once.
	for signed in "$scratch/token"/*.exe "$scratch/token"/*.msi; do
		name=$(basename "$signed")
		expect "the signature of $name carries the signer's certificate and the CA's, each once" bash -c '
			osslsigncode extract-signature -pem -in "$0" -out "$1" >/dev/null 2>&1 &&
			diff <(openssl pkcs7 -in "$1" -print_certs -noout | grep "^subject=" | LC_ALL=C sort) \
				<(for pem in "$2/signing.pem" "$2/ca.pem"; do openssl x509 -in "$pem" -noout -subject; done | LC_ALL=C sort)' \
			"$signed" "$scratch/$name.carried.pem" "$pki"
	done
	# The signer is the leaf, whichever order CERT has.
	local sha256 sha1 ca_sha256
	sha256=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	sha1=$(openssl x509 -in "$pki/signing.pem" -noout -fingerprint -sha1 | sed 's/^[^=]*=//; s/://g')
	expect "the signer's identity is the leaf's, CERT in either order" bash -c '
		for folder in "$0/signers/token" "$0/signers/module"; do (. "$folder/identity" && [ "$sha256 $sha1 $subject" = "$1 $2 CN=username test signer" ]) || exit; done' \
		"$scratch" "$sha256" "$sha1"

	# Each signature verifies against the CA, by the signer, as the README
	# says, and fails with another fingerprint, or once one byte that it
	# covers changes (in the code of a program, in the tables of an
	# installer).
	local check offset
	ca_sha256=$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	check=$(grep -m 1 -o 'osslsigncode verify -CAfile ROOT.pem -require-leaf-hash sha256:FINGERPRINT -in FILE' "$source/README.md")
	for signed in "$scratch/token"/*.exe "$scratch/token"/*.msi; do
		name=$(basename "$signed")
		expect "the README's check: $check, for $name" bash -c 'check=${0//ROOT.pem/$1} check=${check//FINGERPRINT/$2}
			eval "${check//FILE/$3}" >/dev/null 2>&1' "${check:-false}" "$pki/ca.pem" "$sha256" "$signed"
		expect "and fails with the CA's fingerprint" bash -c 'check=${0//ROOT.pem/$1} check=${check//FINGERPRINT/$2}
			! eval "${check//FILE/$3}" >/dev/null 2>&1' "${check:-true}" "$pki/ca.pem" "$ca_sha256" "$signed"
		cp "$signed" "$scratch/changed"
		offset=5000
		[[ $name == *.exe ]] && offset=$((16#$(x86_64-w64-mingw32-objdump -h "$scratch/changed" |
			awk '$2 == ".text" { print $6 }') + 64))
		printf '\x5a' | dd of="$scratch/changed" bs=1 seek="$offset" conv=notrunc status=none
		expect "and fails once byte $offset changes" \
			bash -c '! osslsigncode verify -CAfile "$0" -in "$1" >/dev/null 2>&1 && ! cmp -s "$1" "$2" &&
				! "$3/authenticode" verify "$4" "$1" >/dev/null 2>&1' \
			"$pki/ca.pem" "$scratch/changed" "$signed" "$steps" "$scratch/signers/token"
	done

	# A signature taken from a signed file: of the same file, the same bytes;
	# of another file, refused, the file left as it was.
	mkdir "$scratch/attached"
	cp "$scratch/unsigned"/* "$scratch/attached/"
	for signed in "$scratch/token"/*.exe "$scratch/token"/*.msi; do
		name=$(basename "$signed")
		"$steps/authenticode" attach "$scratch/attached/$name" "$signed" "$sha256" >/dev/null 2>&1
		expect "a signature attached to $name as built: the signed bytes" cmp "$scratch/attached/$name" "$signed"
	done
	cp "$scratch/unsigned/username.exe" "$scratch/stranger.exe"
	printf '\x5a' | dd of="$scratch/stranger.exe" bs=1 seek=$((16#$(x86_64-w64-mingw32-objdump -h "$scratch/stranger.exe" |
		awk '$2 == ".text" { print $6 }') + 64)) conv=notrunc status=none
	cp "$scratch/stranger.exe" "$scratch/stranger.before"
	"$steps/authenticode" attach "$scratch/stranger.exe" "$scratch/token/username.exe" "$sha256" >"$scratch/attach.log" 2>&1
	expect "the signature of another program: refused, saying so, the file as it was" bash -c '[ "$0" != 0 ] &&
		grep -q "is not .* as built here, signed" "$1" && cmp "$2" "$3"' \
		"$?" "$scratch/attach.log" "$scratch/stranger.exe" "$scratch/stranger.before"

	# Only the release's own signer: a signature of the same program by a
	# stranger's certificate is refused.
	"$steps/authenticode" check "$scratch/signers/stranger" "$pki/stranger.pem" "$pki/stranger.key" >/dev/null 2>&1
	mkdir "$scratch/stranger"
	cp "$scratch/unsigned/username.exe" "$scratch/stranger/"
	"$steps/authenticode" sign "$scratch/signers/stranger" "$scratch/stranger/username.exe" >/dev/null 2>&1
	cp "$scratch/unsigned/username.exe" "$scratch/attached/stranger.exe"
	"$steps/authenticode" attach "$scratch/attached/stranger.exe" "$scratch/stranger/username.exe" "$sha256" \
		>"$scratch/attach.log" 2>&1
	expect "the same program signed by a stranger: refused, saying so, the file as it was" bash -c '[ "$0" != 0 ] &&
		grep -q "is not signed by the certificate whose SHA-256 is $1" "$2" && cmp "$3" "$4"' \
		"$?" "$sha256" "$scratch/attach.log" "$scratch/attached/stranger.exe" "$scratch/unsigned/username.exe"

	# Only the release's signer, nothing nested: the release's signature
	# with a stranger's nested in it (osslsigncode sign -nest), or the
	# release's nested in its own, is neither attached nor verified.
	local nested nester
	for signed in "$scratch/token"/*.exe "$scratch/token"/*.msi; do
		name=$(basename "$signed")
		for nester in stranger signing; do
			nested=$scratch/nested-$nester-$name
			osslsigncode sign -nest -certs "$pki/$nester.pem" -key "$pki/$nester.key" -h sha256 -n username \
				-in "$signed" -out "$nested" >/dev/null 2>&1 || { fail "the nested signature could not be made"; continue; }
			cp "$scratch/unsigned/$name" "$scratch/attached/nested-$name"
			"$steps/authenticode" attach "$scratch/attached/nested-$name" "$nested" "$sha256" >"$scratch/attach.log" 2>&1
			expect "$name signed by the release's signer, a signature by $nester's certificate nested in it: not attached, saying so, the file as it was" \
				bash -c '[ "$0" != 0 ] && grep -q "holds another signature or attribute besides its time stamp (1.3.6.1.4.1.311.2.4.1;" "$1" &&
					cmp "$2" "$3"' "$?" "$scratch/attach.log" "$scratch/attached/nested-$name" "$scratch/unsigned/$name"
			"$steps/authenticode" verify "$scratch/signers/token" "$nested" >"$scratch/verify.log" 2>&1
			expect "and not verified" bash -c '[ "$0" != 0 ] && grep -q "holds another signature" "$1"' "$?" "$scratch/verify.log"
		done
	done

	# And so a rebuild's target (build-target --signatures-from, as
	# scripts/package runs it) that takes from a release's zip a program
	# signed by the release's signer with a stranger's signature nested in
	# it is refused.
	local version release=$scratch/nested-release
	version=$(cat "$out/programs/version")
	mkdir -p "$release/zip/username-$version-windows-x86"
	cp "$scratch/nested-stranger-username.exe" "$release/zip/username-$version-windows-x86/username.exe"
	(cd "$release/zip" && cmake -E tar cf "../username-$version-windows-x86.zip" --format=zip "username-$version-windows-x86")
	echo "Windows executables and installers: signed (Authenticode), certificate SHA-256 $sha256, SHA-1 thumbprint $sha1, subject CN=username test signer" \
		>"$release/BUILDINFO"
	"$steps/build-target" "$scratch/tree" windows-x86 "$scratch/trees/nested" "$scratch/nested-out" --signatures-from "$release" \
		>"$scratch/nested.log" 2>&1
	expect "a rebuild's target given the release's program with a stranger's signature nested in it: refused, saying so" \
		bash -c '[ "$0" != 0 ] && grep -q "username.exe carries a signature that holds another signature" "$1" &&
			grep -q "nested signature" "$1"' "$?" "$scratch/nested.log" || tail -n 3 "$scratch/nested.log"

	# A certificate from an authority, whose root is among the system's
	# authorities and not in CERT: checked, signed, and the signature
	# attached to the program as built. (The system's authorities hold the
	# test's root only in a mount namespace of the test's.)
	if [ "$EUID" = 0 ] && [ -f /etc/ssl/certs/ca-certificates.crt ] && unshare --mount true 2>/dev/null; then
		cat /etc/ssl/certs/ca-certificates.crt "$pki/root.pem" >"$scratch/authorities.crt"
		mkdir "$scratch/authority"
		cp "$scratch/unsigned/username.exe" "$scratch/authority/"
		cp "$scratch/unsigned/username.exe" "$scratch/authority/attached.exe"
		local leaf_sha256
		leaf_sha256=$(openssl x509 -in "$pki/leaf.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
		# shellcheck disable=SC2016 # expanded by the inner shell
		expect "CERT of a leaf and an intermediate, the root among the system's authorities: checked, signed, and attached as signed" \
			unshare --mount sh -c 'mount -n --bind "$0" /etc/ssl/certs/ca-certificates.crt &&
				"$1/authenticode" check "$2/signers/authority" "$3/authority-chain.pem" "$3/signing.key" &&
				"$1/authenticode" sign "$2/signers/authority" "$2/authority/username.exe" &&
				"$1/authenticode" attach "$2/authority/attached.exe" "$2/authority/username.exe" "$4" &&
				cmp "$2/authority/username.exe" "$2/authority/attached.exe"' \
			"$scratch/authorities.crt" "$steps" "$scratch" "$pki" "$leaf_sha256" >"$scratch/authority.log" 2>&1
		# The README's check names the root of the chain: the intermediate
		# that issued the signing certificate is not enough.
		expect "the README's check of it passes with ROOT.pem the root, and fails with the intermediate in its place" \
			bash -c 'for root in "$1" "$2"; do c=${0//ROOT.pem/$root} c=${c//FINGERPRINT/$3}
				eval "${c//FILE/$4}" >/dev/null 2>&1; echo $?; done | paste -sd " " | grep -qx "0 [1-9][0-9]*"' \
			"${check:-false}" "$pki/root.pem" "$pki/intermediate.pem" "$leaf_sha256" "$scratch/authority/username.exe"
	else
		skip "a certificate from an authority whose root the system trusts" \
			"only root can give the system's authorities a root of the test's, in a namespace"
	fi

	# Debian 12's own osslsigncode, where another is installed (a newer
	# one's signatures have other bytes): it signs and checks alike, and
	# attaches a signature made by the other as it is.
	local installed
	installed=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null)
	if [ "$installed" != 2.5-4 ]; then
		mkdir "$scratch/debian12"
		if (cd "$scratch/debian12" && apt-get download osslsigncode=2.5-4 >/dev/null 2>&1) &&
			dpkg-deb -x "$scratch"/debian12/osslsigncode_2.5-4_*.deb "$scratch/debian12/root"; then
			local old_path=$PATH
			PATH=$scratch/debian12/root/usr/bin:$PATH
			expect "Debian 12's osslsigncode 2.5-4 is the one on PATH" bash -c 'osslsigncode --version | grep -q "^osslsigncode 2\.5"'
			expect "with it, an encrypted key file: checked, and both files signed" sign_with debian12-signed \
				"$pki/chain.pem" "$pki/encrypted.key" --key-passphrase-file "$pki/pass"
			for signed in "$scratch/debian12-signed"/*; do
				name=$(basename "$signed")
				expect "its signature of $name verifies as the README says" bash -c 'check=${0//ROOT.pem/$1} check=${check//FINGERPRINT/$2}
					eval "${check//FILE/$3}" >/dev/null 2>&1' "${check:-false}" "$pki/ca.pem" "$sha256" "$signed"
				cp "$scratch/unsigned/$name" "$scratch/debian12/$name"
				"$steps/authenticode" attach "$scratch/debian12/$name" "$scratch/token/$name" "$sha256" >/dev/null 2>&1
				expect "it attaches the signature that $installed made to $name: the same bytes" \
					cmp "$scratch/debian12/$name" "$scratch/token/$name"
			done
			PATH=$old_path
		else
			fail "Debian 12's osslsigncode 2.5-4 could not be fetched (apt-get download)"
		fi
	fi

	# Time stamps by RFC 3161 authorities of the test's on the loopback,
	# whose roots are among the system's authorities (in a mount namespace
	# of the test's, as above), with this osslsigncode and Debian 12's: each
	# signature carries its stamp, which verifies, and so it still verifies
	# once its certificate has expired, where one without does not; a
	# stamped signature attaches as it is; an authority that does not
	# answer, or whose stamp does not verify, is refused at the check.
	if [ "$EUID" = 0 ] && [ -f /etc/ssl/certs/ca-certificates.crt ] && unshare --mount true 2>/dev/null; then
		local good_url stranger_url closed_url tools path version words
		make_tsa && start_tsa good tsa && start_tsa stranger tsa-stranger || return
		# in_authorities COMMAND...: COMMAND with the test's roots among the
		# system's authorities.
		local authorities=(unshare --mount sh -c 'mount -n --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
			"$pki/authorities.crt")
		in_authorities() { "${authorities[@]}" "$@"; }
		tools=("$(dirname "$(command -v osslsigncode)")")
		[ ! -x "$scratch/debian12/root/usr/bin/osslsigncode" ] || tools+=("$scratch/debian12/root/usr/bin")
		for path in "${tools[@]}"; do
			version=$(PATH=$path:$PATH osslsigncode --version | head -n 1 | cut -d, -f1)
			# stamp NAME URL: a signer checked with the authority at URL into
			# signers/NAME, which then signs copies of both files in NAME.
			stamp() {
				PATH=$path:$PATH in_authorities bash -c '"$0/authenticode" check "$1/signers/$2" "$3/chain.pem" "$3/signing.key" --timestamp "$4" || exit
					mkdir "$1/$2" && for file in "$1/unsigned"/*; do
						cp "$file" "$1/$2/" && "$0/authenticode" sign "$1/signers/$2" "$1/$2/${file##*/}" || exit
					done' "$steps" "$scratch" "$1" "$pki" "$2"
			}
			name=stamped-${path//\//-}
			expect "$version, an authority on the loopback: checked, and both files signed, each time-stamped" \
				stamp "$name" "$good_url" >"$scratch/$name.log" 2>&1 || tail -n 5 "$scratch/$name.log"
			for signed in "$scratch/$name"/*; do
				expect "$version: $(basename "$signed")'s time stamp verifies against the system's authorities, and the signature too" \
					bash -c 'PATH=$3:$PATH "${@:4}" osslsigncode verify -CAfile "$0" -require-leaf-hash "sha256:$1" -in "$2" >"$2.log" 2>&1 &&
						grep -qx "Timestamp Server Signature verification: ok" "$2.log"' \
					"$pki/ca.pem" "$sha256" "$signed" "$path" "${authorities[@]}"
				expect "$version: in 2037, once its certificate has expired, it still verifies, and one without a time stamp does not" \
					bash -c 'PATH=$3:$PATH "${@:4}" osslsigncode verify -CAfile "$0" -time 2130000000 -in "$1" >/dev/null 2>&1 &&
						! PATH=$3:$PATH "${@:4}" osslsigncode verify -CAfile "$0" -time 2130000000 -in "$2" >"$1.expired.log" 2>&1 &&
						grep -q "certificate has expired" "$1.expired.log"' \
					"$pki/ca.pem" "$signed" "$scratch/token/$(basename "$signed")" "$path" "${authorities[@]}"
				cp "$scratch/unsigned/$(basename "$signed")" "$signed.attached"
				expect "$version: its signature, stamp and all, attached to the file as built: the same bytes" \
					bash -c 'PATH=$4:$PATH "${@:5}" "$0/authenticode" attach "$1" "$2" "$3" >/dev/null 2>&1 && cmp "$1" "$2"' \
					"$steps" "$signed.attached" "$signed" "$sha256" "$path" "${authorities[@]}"
			done
			while IFS='|' read -r what url words; do
				url=${url//STRANGER/$stranger_url} url=${url//CLOSED/$closed_url} words=${words//CLOSED/$closed_url}
				PATH=$path:$PATH in_authorities "$steps/authenticode" check "$scratch/signers/refused" "$pki/chain.pem" \
					"$pki/signing.key" --timestamp "$url" >"$scratch/refused.log" 2>&1
				expect "$version, $what: refused at the check, saying \"$words\", leaving no signer" \
					bash -c '[ "$0" != 0 ] && grep -qF "$1" "$2" && [ ! -e "$3" ]' \
					"$?" "$words" "$scratch/refused.log" "$scratch/signers/refused" || tail -n 3 "$scratch/refused.log"
			done <<-'TABLE'
				an authority that does not answer|CLOSED|time-stamped by CLOSED (does it answer?)
				an authority whose root the system does not trust|STRANGER|does not verify against the system's certificate authorities
				an address that is not http or https|ftp://127.0.0.1/|is not an http:// or https:// URL
			TABLE
		done
	else
		skip "time stamps by an authority whose root the system trusts" \
			"only root can give the system's authorities a root of the test's, in a namespace"
	fi

	# A signature that does not verify is refused, and the file left
	# unsigned: an osslsigncode first on PATH that damages what it signs.
	mkdir "$scratch/damaging"
	cat >"$scratch/damaging/osslsigncode" <<-'SCRIPT'
		#!/bin/sh
		# Signs as osslsigncode does, then changes a byte of an installer it signed.
		/usr/bin/osslsigncode "$@" || exit
		for out; do :; done
		case $1:$out in sign:*.msi.signed) printf Z | dd of="$out" bs=1 seek=5000 conv=notrunc status=none ;; esac
	SCRIPT
	chmod 755 "$scratch/damaging/osslsigncode"
	cp "$scratch/unsigned/$(basename "$msi")" "$scratch/damaged.msi"
	PATH=$scratch/damaging:$PATH "$steps/authenticode" sign "$scratch/signers/file" "$scratch/damaged.msi" >"$scratch/damaged.log" 2>&1
	expect "an installer whose signature does not verify: refused, saying so, the installer left unsigned" \
		bash -c '[ "$0" != 0 ] && grep -q "does not verify" "$1" && cmp "$2" "$3"' \
		"$?" "$scratch/damaged.log" "$scratch/damaged.msi" "$scratch/unsigned/$(basename "$msi")"
}

group_openpgp() {
	needs gpg
	local fingerprint subkey said status keys=$scratch/KEYS
	make_gpg_keys || return
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	# A release's date at which the keys, made now, are valid.
	export SOURCE_DATE_EPOCH
	SOURCE_DATE_EPOCH=$(date +%s)
	{ echo "# the test's release keys"; keys_listing <"$scratch/listed"; } >"$keys"
	said=$("$steps/openpgp" choose release@invalid "$keys" 2>&1)
	expect "a user id whose listed key only certifies and signs with a subkey, beside an expired key: that key" \
		test "$said" = "$fingerprint"
	local what key words
	while IFS='|' read -r what key words; do
		said=$("$steps/openpgp" choose "$key" "$keys" 2>&1)
		status=$?
		expect "$what: refused, saying \"$words\"" bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words"
	done <<-'TABLE'
		a key that KEYS does not list|other@invalid|is not a release key
		no such key|missing@invalid|no secret key missing@invalid that can sign
		a user id whose listed key only certifies|certifying@invalid|not a release key
		a user id whose listed key has expired|expired@invalid|not a release key
		a user id of two keys that sign|two@invalid|more than one key that can sign
		a listed key whose signing subkey's secret is missing|stub@invalid|cannot sign here
		a listed Ed25519 key|ed25519@invalid|is not RSA of 3072 bits or more in all its keys (pub EdDSA ed25519 of 255 bits): rpm before 4.17 (RHEL 7, 8 and 9
		a listed ECDSA key|ecdsa@invalid|is not RSA of 3072 bits or more in all its keys (pub ECDSA nistp256
		a listed DSA key|dsa2048@invalid|is not RSA of 3072 bits or more in all its keys (pub DSA of 2048 bits
		a listed RSA key of 2048 bits|rsa2048@invalid|is not RSA of 3072 bits or more in all its keys (pub RSA of 2048 bits
	TABLE

	# KEYS holds each key as gpg has it, and says no more than is true: the
	# release key with no public key below its line, with another's, and
	# the project's KEYS while it says that no release has been signed.
	local variant
	while IFS='|' read -r what variant words; do
		case $variant in
		bare) echo "$fingerprint the release test" ;;
		another) echo "$fingerprint the release test" && gpg --armor --export other@invalid ;;
		project) cat "$source/KEYS" && keys_listing <<<"$fingerprint" ;;
		esac >"$scratch/KEYS.$variant"
		said=$("$steps/openpgp" choose "$fingerprint" "$scratch/KEYS.$variant" 2>&1)
		status=$?
		expect "$what: refused, saying \"$words\"" bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words"
	done <<-'TABLE'
		KEYS without the key's public key|bare|KEYS does not hold the public key of
		KEYS with another key below the key's line|another|KEYS holds the public key of
		KEYS that says that no release has been signed|project|KEYS still says that no release has been signed
	TABLE

	# A key made after the release's date cannot sign at it, as the RPMs
	# are signed.
	said=$(SOURCE_DATE_EPOCH=1600000000 "$steps/openpgp" choose release@invalid "$keys" 2>&1)
	expect "a key made after the release's date: refused, saying it cannot sign at that date" \
		bash -c '[ "$0" != 0 ] && [[ $1 == *"cannot sign here at the release"* ]]' "$?" "$said"

	# RPMs: the same key and date give the same bytes, however late it is
	# signed; a rebuild takes the signature and makes the same bytes; a
	# signature by another key, or of another RPM, is not taken.
	if command -v rpmbuild >/dev/null && command -v rpmsign >/dev/null; then
		local rpm dated
		dated=$SOURCE_DATE_EPOCH
		mkdir -p "$scratch/rpm/one" "$scratch/rpm/two" "$scratch/rpm/rebuilt" "$scratch/rpm/other" "$scratch/rpm/another"
		for rpm in a b; do
			printf 'Name: %s\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\nBuildArch: noarch\n%%description\ns\n%%files\n' \
				"$rpm" >"$scratch/rpm/$rpm.rpmbuild"
			HOME=$scratch/home rpmbuild -bb --quiet --define "_topdir $scratch/rpm/top" "$scratch/rpm/$rpm.rpmbuild" >/dev/null 2>&1
		done
		rpm=a-1-1.noarch.rpm
		for folder in one two rebuilt other; do cp "$scratch/rpm/top/RPMS/noarch/$rpm" "$scratch/rpm/$folder/"; done
		cp "$scratch/rpm/top/RPMS/noarch/b-1-1.noarch.rpm" "$scratch/rpm/another/$rpm"
		SOURCE_DATE_EPOCH=$dated "$steps/openpgp" sign-rpms "$fingerprint" "$keys" "$scratch/rpm/one/$rpm" >/dev/null 2>&1
		sleep 1.1
		SOURCE_DATE_EPOCH=$dated "$steps/openpgp" sign-rpms "$fingerprint" "$keys" "$scratch/rpm/two/$rpm" >/dev/null 2>&1
		expect "an RPM signed twice, a second apart, at one date: the same bytes, and rpm finds the signature good" \
			bash -c 'cmp "$0/one/$1" "$0/two/$1" && ! cmp -s "$0/one/$1" "$0/top/RPMS/noarch/$1" &&
				"$2/openpgp" verify-rpms "$3" "$0/one/$1"' "$scratch/rpm" "$rpm" "$steps" "$fingerprint"
		expect "its header signature is RSA with SHA-256 or stronger, as rpm reads it" bash -c '
			LC_ALL=C rpm -qp --nosignature --qf "%{RSAHEADER:pgpsig}" "$0" | grep -Eq "^RSA/SHA(256|384|512), "' "$scratch/rpm/one/$rpm"
		# An Ed25519 key's RPM signature, which rpm before 4.17 cannot check.
		local ed25519
		ed25519=$(gpg --with-colons --list-secret-keys ed25519@invalid 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
		mkdir "$scratch/rpm/ed25519"
		cp "$scratch/rpm/top/RPMS/noarch/$rpm" "$scratch/rpm/ed25519/"
		said=$(SOURCE_DATE_EPOCH=$dated "$steps/openpgp" sign-rpms "$ed25519" "$keys" "$scratch/rpm/ed25519/$rpm" 2>&1)
		expect "an RPM signed with an Ed25519 key: refused, saying its header signature is not RSA" \
			bash -c '[ "$0" != 0 ] && [[ $1 == *"header signature is not RSA with SHA-256 or stronger (rpm says: EdDSA/SHA"* ]]' \
			"$?" "$said"
		"$steps/openpgp" attach-rpms "$fingerprint" "$keys" "$scratch/rpm/one" "$scratch/rpm/rebuilt/$rpm" >/dev/null 2>&1
		expect "its signature taken by a rebuild: the same bytes" cmp "$scratch/rpm/one/$rpm" "$scratch/rpm/rebuilt/$rpm"
		local other
		other=$(gpg --with-colons --list-secret-keys other@invalid 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
		echo "$other the other" >"$scratch/other-keys"
		SOURCE_DATE_EPOCH=$dated "$steps/openpgp" sign-rpms "$other" "$scratch/other-keys" "$scratch/rpm/other/$rpm" >/dev/null 2>&1
		SOURCE_DATE_EPOCH=$dated "$steps/openpgp" sign-rpms "$fingerprint" "$keys" "$scratch/rpm/another/$rpm" >/dev/null 2>&1
		local what
		for folder in other another; do
			what="another key"
			[ "$folder" = other ] || what="another RPM"
			cp "$scratch/rpm/top/RPMS/noarch/$rpm" "$scratch/rpm/rebuilt/$rpm"
			said=$("$steps/openpgp" attach-rpms "$fingerprint" "$keys" "$scratch/rpm/$folder" "$scratch/rpm/rebuilt/$rpm" 2>&1)
			status=$?
			expect "a signature of $what: not taken" \
				bash -c '[ "$0" != 0 ] && [[ $1 == *"carries no good RPM signature by key"* ]]' "$status" "$said"
		done
	else
		skip "RPM signatures" "rpmbuild or rpmsign is not installed"
	fi

	# Signed, and checked as the README says; by the key given, in a keyring
	# whose default key, which gpg signs with when no key is named, is another.
	printf 'a  file\n' >"$scratch/SHA256SUMS"
	gpg --with-colons --list-secret-keys other@invalid 2>/dev/null |
		awk -F: '$1 == "fpr" { print "default-key " $10; exit }' >"$GNUPGHOME/gpg.conf"
	"$steps/openpgp" sign "$fingerprint" "$keys" "$scratch/SHA256SUMS" >/dev/null 2>&1
	expect "signed with another key as gpg's default: the step ends well" test "$?" = 0
	rm "$GNUPGHOME/gpg.conf"
	local check
	check=$(grep -o 'gpg --verify SHA256SUMS.asc SHA256SUMS' "$source/README.md" | head -n 1)
	expect "signed: the README's check of the signature passes: $check" \
		bash -c 'cd "$0" && eval "$1"' "$scratch" "${check:-false}"
	expect "made by the listed key's signing subkey, not by the expired key of its user id nor gpg's default key" bash -c '
		cd "$0" && gpg --status-fd 1 --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null | grep -q "^\[GNUPG:\] VALIDSIG $1 .* $2\$"' \
		"$scratch" "$subkey" "$fingerprint"
	expect "verify names the key" bash -c 'test "$("$0/openpgp" verify "$1" "$2/SHA256SUMS" 2>/dev/null)" = "$3"' \
		"$steps" "$keys" "$scratch" "$fingerprint"
	# A key whose only line in KEYS is commented out, however the comment is
	# written, is not listed: not chosen, nor its signature taken, nor its
	# RPM signatures made or checked.
	local commented what words
	while IFS= read -r commented; do
		{ grep -vxF "$fingerprint" "$scratch/listed"; echo "${commented//FINGERPRINT/$fingerprint}"; } >"$scratch/commented"
		for what in choose verify sign-rpms rpm-key; do
			words="not a release key"
			case $what in
			choose) said=$("$steps/openpgp" choose release@invalid "$scratch/commented" 2>&1) ;;
			verify) words="is not a good signature"
				said=$("$steps/openpgp" verify "$scratch/commented" "$scratch/SHA256SUMS" 2>&1) ;;
			sign-rpms) said=$("$steps/openpgp" sign-rpms "$fingerprint" "$scratch/commented" "$scratch/none.rpm" 2>&1) ;;
			rpm-key) said=$("$steps/openpgp" rpm-key "$fingerprint" "$scratch/commented" 2>&1) ;;
			esac
			status=$?
			expect "KEYS whose only line for the key is commented out, '$commented': $what refuses, saying \"$words\"" \
				bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words"
		done
	done <<-'TABLE'
		#FINGERPRINT the release test
		# FINGERPRINT the release test
		#	FINGERPRINT	the release test
	TABLE
	cp "$scratch/SHA256SUMS" "$scratch/SHA256SUMS.good"
	sed -i '1s/^./x/' "$scratch/SHA256SUMS"
	expect "after one byte of SHA256SUMS changes: the README's check fails, and so does verify" \
		bash -c '! (cd "$0" && eval "$1") && ! "$2/openpgp" verify "$3" "$0/SHA256SUMS" >/dev/null 2>&1' \
		"$scratch" "${check:-true}" "$steps" "$keys"
	# A good signature by a key that KEYS does not list is not the release's.
	cp "$scratch/SHA256SUMS.good" "$scratch/SHA256SUMS"
	gpg --batch --yes --local-user other@invalid --armor --detach-sign --output "$scratch/SHA256SUMS.asc" \
		"$scratch/SHA256SUMS" >/dev/null 2>&1
	"$steps/openpgp" verify "$keys" "$scratch/SHA256SUMS" >"$scratch/verify.log" 2>&1
	expect "signed by a key that KEYS does not list: refused" \
		bash -c '[ "$0" != 0 ] && grep -q "not a good signature" "$1"' "$?" "$scratch/verify.log"
	# A rebuild checks the release first with a gpg home of its own, which
	# takes the listed keys from the builder's gpg and the release's copy of
	# KEYS: a builder's gpg that holds no key, the release's KEYS the only
	# one to hold them (the source's listing fingerprints alone), checks it
	# out; a file changed after it was signed, BUILDINFO or another, does
	# not, nor, without that copy, does anything vouch for it.
	local variant
	sed 's/$/ the release test/' "$scratch/listed" >"$scratch/KEYS.fingerprints"
	mkdir -m 700 "$scratch/no-keys"
	while IFS='|' read -r what variant words; do
		rm -rf "$scratch/release"
		mkdir "$scratch/release"
		echo "a file of the release" >"$scratch/release/file"
		echo "Windows executables and installers: signed (Authenticode), certificate SHA-256 AA" >"$scratch/release/BUILDINFO"
		cp "$keys" "$scratch/release/KEYS"
		(cd "$scratch/release" && sha256sum BUILDINFO file KEYS >SHA256SUMS)
		"$steps/openpgp" sign "$fingerprint" "$keys" "$scratch/release/SHA256SUMS" >/dev/null 2>&1
		case $variant in
		edited) echo "Windows executables and installers: signed (Authenticode), certificate SHA-256 BB" >"$scratch/release/BUILDINFO" ;;
		changed) echo "another file" >"$scratch/release/file" ;;
		without) rm "$scratch/release/KEYS" ;;
		esac
		GNUPGHOME=$scratch/no-keys "$steps/openpgp" keyring "$scratch/KEYS.fingerprints" "$scratch/keyring-$variant" \
			"$scratch/release/KEYS"
		said=$(GNUPGHOME=$scratch/keyring-$variant "$steps/read-back" signed "$scratch/release" "$scratch/KEYS.fingerprints" 2>&1)
		status=$?
		if [ -z "$words" ]; then
			expect "$what: the release checks out, by the release key" \
				bash -c '[ "$0" = 0 ] && [ "$1" = "$2" ]' "$status" "$said" "$fingerprint"
		else
			expect "$what: refused, saying \"$words\"" bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words"
		fi
	done <<-'TABLE'
		a builder's gpg that holds no key, the release's KEYS beside it|with-copy|
		BUILDINFO edited after SHA256SUMS was signed|edited|does not match its SHA256SUMS
		a file changed after SHA256SUMS was signed|changed|does not match its SHA256SUMS
		no copy of KEYS in the release, nor any key in the builder's gpg|without|gpg says ERRSIG
	TABLE

	# Every signature in SHA256SUMS.asc must be good, and by a listed key
	# (a new key beside the old passes): a good one beside an expired, a
	# revoked or an unlisted one does not make it good, nor one of SHA-1.
	local two expired revoked
	two=$(sed -n 5p "$scratch/listed") revoked=$(sed -n 6p "$scratch/listed") expired=$(sed -n 4p "$scratch/listed")
	sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/$revoked.rev" >"$scratch/revoke"
	# signature NAME KEY [OPTION...]: NAME.sig, KEY's signature of SHA256SUMS.
	signature() {
		gpg --batch --yes "${@:3}" --local-user "$2!" --armor --detach-sign --output "$scratch/$1.sig" \
			"$scratch/SHA256SUMS" >/dev/null 2>&1
	}
	signature listed-good "$subkey" && signature listed-two "$two" &&
		signature unlisted-good "$(gpg --with-colons --list-keys other@invalid | awk -F: '$1 == "fpr" { print $10; exit }')" &&
		signature listed-expired "$expired" --faked-system-time 20200101T000100 &&
		signature listed-revoked "$revoked" && signature listed-sha1 "$subkey" --digest-algo SHA1 &&
		gpg --batch --import "$scratch/revoke" >/dev/null 2>&1 || fail "the test's signatures could not be made"
	local signatures
	while IFS='|' read -r what signatures words; do
		# shellcheck disable=SC2086 # the signatures are words
		(cd "$scratch" && cat $signatures >SHA256SUMS.asc)
		said=$("$steps/openpgp" verify "$keys" "$scratch/SHA256SUMS" 2>&1)
		status=$?
		if [ "$words" = "" ]; then
			expect "$what: verified, both keys named" bash -c '[ "$0" = 0 ] && [ "$1" = "$2" ]' \
				"$status" "$said" "$(printf '%s\n' "$fingerprint" "$two")"
		else
			expect "$what: refused, saying \"$words\"" bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words"
		fi
	done <<-'TABLE'
		an unlisted key's good signature, then a listed key's expired one|unlisted-good.sig listed-expired.sig|gpg says EXPKEYSIG
		an unlisted key's good signature, then a listed key's revoked one|unlisted-good.sig listed-revoked.sig|gpg says REVKEYSIG
		a listed key's good signature, then an unlisted key's|listed-good.sig unlisted-good.sig|which KEYS does not list
		the release key's good signature, with SHA-1|listed-sha1.sig|is not RSA with SHA-256 or stronger (gpg's algorithm 1, hash 2)
		two listed keys' good signatures (a new key beside the old)|listed-good.sig listed-two.sig|
	TABLE
	# Signed by the release key, which is then revoked: no longer good.
	"$steps/openpgp" sign "$fingerprint" "$keys" "$scratch/SHA256SUMS" >/dev/null 2>&1
	sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/$fingerprint.rev" | gpg --batch --import >/dev/null 2>&1
	"$steps/openpgp" verify "$keys" "$scratch/SHA256SUMS" >"$scratch/verify.log" 2>&1
	expect "signed by the release key, since revoked: refused" \
		bash -c '[ "$0" != 0 ] && grep -q "not a good signature" "$1"' "$?" "$scratch/verify.log"
}

group_read-back() {
	needs dpkg-deb rpm2cpio cpio msiinfo msiextract msibuild readelf
	# Another architecture's machine code: the C library of a row's cross
	# toolchain.
	local other
	other=$("$source/scripts/posix-targets" | awk -v native="$native" '$1 != native { print "/usr/" $2 "/lib/libc.so.6"; exit }')
	[ -f "$other" ] || { echo "no C library of another architecture ($other)"; exit 77; }
	local out=$scratch/out version
	build_targets "$out" "linux-$native" windows-x86 || return
	# The last one with its folders named from the caller's, its tools'
	# temporary files followed where strace can.
	local trace=()
	! command -v strace >/dev/null || trace=(strace -f -qq -e trace=%file -o "$scratch/strace.log")
	mkdir "$scratch/tools-tmp"
	(cd "$scratch" && TMPDIR=$scratch/tools-tmp "${trace[@]}" "$steps/build-target" tree windows-x64 trees/windows-x64 out) \
		>"$scratch/build.log" 2>&1
	expect "a target built with its folders named from the caller's folder" test -f "$out/programs/windows-x64/username.exe" ||
		tail -n 5 "$scratch/build.log"
	if [ ${#trace[@]} != 0 ]; then
		expect "its tools made no file or folder of their own in /tmp, but in TMPDIR" \
			bash -c '! grep -E "\"/tmp/[^/\"]*\"" "$0" | grep -E "O_CREAT|mkdir\(" | grep -qE "= [0-9]+\$" &&
				grep -q "$1/" "$0"' "$scratch/strace.log" "$scratch/tools-tmp"
	else
		skip "where its tools make their temporary files" "strace is not installed"
	fi
	version=$(cat "$out/programs/version")
	echo "a stand-in for the source archive" >"$out/packages/username-$version.tar.gz"
	echo "a stand-in for BUILDINFO" >"$out/packages/BUILDINFO"
	"$steps/checksums" "$out/packages"
	local packages=$out/packages targets=("linux-$native" windows-x86 windows-x64)
	local keys=$scratch/KEYS
	: >"$keys"
	read_back() { "$steps/read-back" "$packages" "$out/programs" "${targets[@]}" && "$steps/read-back" sums "$packages" "$keys"; }
	expect "the packages as built: read back" read_back
	expect "and read back with every folder named from the caller's" bash -c 'cd "$0" && "$1/read-back" out/packages out/programs "$2" windows-x86 windows-x64' \
		"$scratch" "$steps" "linux-$native"

	# The read-back refuses packages that are not what was built: one that
	# holds a symlink, one whose program was not built here; an installer
	# without the row that puts its folder on Path, with the other
	# architecture's program in it, or of another version; a tarball with
	# another architecture's program; an RPM that the table asks for,
	# missing; and a release that SHA256SUMS does not describe: a file
	# changed (the source archive, BUILDINFO), one missing, one more. Each
	# doctored in a copy, SHA256SUMS made again where it is a package, so
	# that only what the package holds gives it away.
	local kind words said doctored=$scratch/doctored deb installer tarball rpm
	cp -a "$packages" "$scratch/built"
	while IFS='|' read -r kind words; do
		rm -rf "$doctored" "$packages"
		cp -a "$scratch/built" "$packages"
		deb=$(echo "$packages"/username_*_"$native".deb)
		installer=$(echo "$packages"/username-*-windows-x86.msi)
		tarball=$packages/username-$version-linux-$native.tar.gz
		rpm=$(echo "$packages"/username-*.rpm)
		[[ $kind != "a package"* ]] || dpkg-deb -R "$deb" "$doctored"
		case $kind in
		*tarball*)
			mkdir "$doctored"
			tar -xzf "$tarball" -C "$doctored"
			cp "$other" "$doctored/username-$version-linux-$native/bin/username"
			tar -czf "$tarball" -C "$doctored" "username-$version-linux-$native" ;;
		*RPM*) rm "$rpm" ;;
		*symlink) ln -s username "$doctored/usr/bin/whoever" ;;
		"a package with another program") cp /bin/true "$doctored/usr/bin/username" ;;
		"a package with another Homepage") sed -i 's|^Homepage: .*|Homepage: https://elsewhere.example/|' "$doctored/DEBIAN/control" ;;
		"an installer with another help link") msibuild "$installer" -q "UPDATE Property SET Value = 'https://elsewhere.example/' WHERE Property = 'ARPHELPLINK'" ;;
		*"no Path row") msibuild "$installer" -q "DELETE FROM Environment WHERE Environment = 'Path'" ;;
		*"no user Path row") msibuild "$installer" -q "DELETE FROM Environment WHERE Environment = 'UserPath'" ;;
		"an installer with another program") cmake -D EXE="$out/programs/windows-x64/username.exe" -D ARCH=x86 \
			-D OUTPUT="$installer" -D VERSION="$version" -P "$source/cmake/msi.cmake" >/dev/null ;;
		*"another version") msibuild "$installer" -q "UPDATE Property SET Value = '0.0.1' WHERE Property = 'ProductVersion'" ;;
		"a source archive changed") echo garbage >"$packages/username-$version.tar.gz" ;;
		"a BUILDINFO changed") echo "Commit: another" >>"$packages/BUILDINFO" ;;
		*missing) rm "$packages/username-$version.tar.gz" ;;
		"a file more") cp "$out/programs/windows-x64/username.exe" "$packages/extra.exe" ;;
		*"newer C library")
			# Built as a developer's native build is, against this
			# machine's C library: the fault that the sysroot prevents.
			cp "$out/programs/linux-$native/username" "$scratch/kept"
			echo 'int main() {}' | g++ -x c++ -o "$out/programs/linux-$native/username" - ;;
		esac
		[[ $kind != "a package"* ]] || dpkg-deb --root-owner-group -b "$doctored" "$deb" >/dev/null
		[[ $kind != "a package"* && $kind != "an installer"* && $kind != "a tarball"* && $kind != "an RPM"* ]] ||
			"$steps/checksums" "$packages"
		said=$(read_back 2>&1)
		expect "the read-back of $kind: refused, saying \"$words\"" bash -c '[ "$0" != 0 ] && [[ $1 == *"$2"* ]]' \
			"$?" "$said" "$words"
		[ ! -e "$scratch/kept" ] || mv "$scratch/kept" "$out/programs/linux-$native/username"
	done <<-'TABLE'
		a package with a symlink|holds something other than files and folders
		a package with another program|is not the one built in
		an installer with no Path row|does not put its folder on Path
		an installer with no user Path row|does not put its folder on Path
		an installer with another program|does not hold the username.exe built in
		an installer of another version|is not of version
		a package with another Homepage|does not name the project's Homepage and Maintainer
		an installer with another help link|does not name the project's links, contact and manufacturer
		a tarball with another architecture's program|program is not for machine
		an RPM missing|no username-
		a source archive changed|does not match its SHA256SUMS
		a BUILDINFO changed|does not match its SHA256SUMS
		a source archive missing|does not match its SHA256SUMS
		a file more|which SHA256SUMS does not list
		a program built against a newer C library|newer than its row's floor
	TABLE

	# Its signature, where there is one: a good one by a key that KEYS
	# lists, and nothing else.
	command -v gpg >/dev/null || { skip "the read-back of SHA256SUMS.asc" "gpg is not installed"; return; }
	local fingerprint subkey
	make_gpg_keys || return
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	sed 's/$/ the release test/' "$scratch/listed" >"$keys"
	# sign_release KEY: the RPMs signed by KEY, SHA256SUMS made again and
	# signed by the release key.
	local other
	other=$(gpg --with-colons --list-secret-keys other@invalid 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
	# (Listed for signing alone: the release's KEYS does not list it.)
	{ cat "$keys"; echo "$other the other"; } >"$scratch/signers"
	sign_release() {
		rm -rf "$packages"
		cp -a "$scratch/built" "$packages"
		[ -z "$1" ] || SOURCE_DATE_EPOCH=$(date +%s) "$steps/openpgp" sign-rpms "$1" "$scratch/signers" "$packages"/*.rpm >/dev/null 2>&1
		"$steps/checksums" "$packages"
		"$steps/openpgp" sign "$fingerprint" "$keys" "$packages/SHA256SUMS" >/dev/null 2>&1
	}
	local signer what
	for signer in '' "$other"; do
		sign_release "$signer"
		said=$(read_back 2>&1)
		status=$?
		what=unsigned
		[ -z "$signer" ] || what="signed by another key"
		expect "a signed release whose RPM is $what: refused" \
			bash -c '[ "$0" != 0 ] && [[ $1 == *"carries no good RPM signature by key"* ]]' "$status" "$said"
	done
	sign_release "$fingerprint"
	expect "signed by the release key, its RPM too: read back" read_back
	for signer in "not a signature at all" other@invalid; do
		if [ "$signer" = other@invalid ]; then
			gpg --batch --yes --local-user "$signer" --armor --detach-sign --output "$packages/SHA256SUMS.asc" \
				"$packages/SHA256SUMS" >/dev/null 2>&1
		else
			echo "$signer" >"$packages/SHA256SUMS.asc"
		fi
		said=$(read_back 2>&1)
		expect "SHA256SUMS.asc, $signer: refused, saying it is not a good signature" bash -c '[ "$0" != 0 ] &&
			[[ $1 == *"SHA256SUMS.asc is not a good signature"* ]]' "$?" "$said"
	done
}


group_records() {
	needs dpkg-query sha256sum
	# BUILDINFO from what the source archive step wrote, with and without
	# changes, signed and not.
	local packages=$scratch/packages buildinfo=$scratch/packages/BUILDINFO archive_sum debian triplet
	mkdir "$packages"
	echo "a stand-in for the source archive" >"$packages/username-9.8.7.tar.gz"
	archive_sum=$(sha256sum "$packages/username-9.8.7.tar.gz" | cut -d' ' -f1)
	printf 'commit=%s\ndate=1234567890\nversion=9.8.7\nchanges=\n' 0123456789abcdef0123456789abcdef01234567 >"$scratch/source.env"
	"$steps/buildinfo" "$packages" "$scratch/source.env" "Windows executables and installers: not signed"
	expect "BUILDINFO names the source, its commit, its archive with its checksum, the date (in UTC too), the system and the signature" diff \
		<(printf '%s\n' "Source: username 9.8.7" "Commit: 0123456789abcdef0123456789abcdef01234567" \
			"Source archive: username-9.8.7.tar.gz SHA256 $archive_sum" "SOURCE_DATE_EPOCH: 1234567890" \
			"Date: 2009-02-13 23:31:30 UTC" "Built on: $(. /etc/os-release && echo "$PRETTY_NAME")" \
			"Windows executables and installers: not signed" \
			"winget and Scoop manifests: none, for cmake/identity gives no download address" "Built with (Debian packages):") \
		<(sed -n '1,/^Built with/p' "$buildinfo")
	# Built in other time zones, a day apart: the same BUILDINFO, its date
	# UTC's.
	cp "$buildinfo" "$scratch/BUILDINFO.utc"
	local zone
	for zone in '<+14>-14' '<-12>12'; do
		TZ=$zone "$steps/buildinfo" "$packages" "$scratch/source.env" "Windows executables and installers: not signed"
		expect "built in the time zone $zone: the same BUILDINFO, dated in UTC" diff "$scratch/BUILDINFO.utc" "$buildinfo"
	done
	# Every cross toolchain of the table's, and rpm, with their versions,
	# this machine's build of each where another's is installed too.
	local toolchains=(rpm zlib1g)
	while read -r debian triplet _; do
		[ "$debian" = "$native" ] ||
			toolchains+=("g++-12-${triplet//_/-}" "binutils-${triplet//_/-}" "libc6-dev-$debian-cross")
	done < <("$source/scripts/posix-targets")
	expect "BUILDINFO gives the version of every cross toolchain and of rpm, and misses nothing: ${toolchains[*]}" \
		bash -c '! grep -q "not installed" "$0" && shift && for package; do
			grep -qF -- " $package:" "$0" || exit 1; done' "$buildinfo" "${toolchains[@]}"
	expect "each as dpkg-query gives this machine's build of it, or the one installed" bash -c '
		sed -n "s/^ \([^ :]*\):\([^ ]*\) \(.*\)$/\1 \2 \3/p" "$0" | while read -r name arch version; do
			[ "$(dpkg-query -W -f="\${Version}" "$name:$arch")" = "$version" ] || { echo "$name:$arch $version"; exit 1; }
			[ "$arch" = "$1" ] || [ "$arch" = all ] || ! dpkg-query -W "$name:$1" >/dev/null 2>&1 || exit 1
		done' "$buildinfo" "$native"
	expect "unsigned: no osslsigncode in it" bash -c '! grep -q " osslsigncode:" "$0"' "$buildinfo"
	expect "BUILDINFO names, for each Linux target, the C library packages that it was built against, as cmake/libc-packages pins them" \
		diff <(sed -n '/^Built against /,$p' "$buildinfo" | sed 1d) <(while read -r debian _; do
			echo " linux-$debian $(awk -v arch="$debian" '!/^#/ && $1 == arch { printf "%s%s_%s_%s", sep, $2, $3, $4; sep = " " }' \
				"$source/cmake/libc-packages")"
		done < <("$source/scripts/posix-targets"))
	sed -i 's/^changes=$/changes=yes/' "$scratch/source.env"
	"$steps/buildinfo" "$packages" "$scratch/source.env" "Windows executables and installers: signed (Authenticode), certificate X"
	expect "with changes, and signed: BUILDINFO says both, and gives osslsigncode's version" bash -c '
		grep -qx "Uncommitted changes: yes" "$0" && grep -qx "Windows executables and installers: signed (Authenticode), certificate X" "$0" &&
		grep -q "^ osslsigncode:[^ ]* [^ ]*$" "$0"' "$buildinfo"

	# A rebuild that takes a signed release's signatures names the signing
	# tools that made them, as that release's BUILDINFO does, whatever this
	# machine has.
	printf '%s\n' "Built with (Debian packages):" " osslsigncode:amd64 9.9-the-signer's" " libssl3:amd64 9.9-the-signer's" \
		>"$scratch/signed-buildinfo"
	"$steps/buildinfo" "$packages" "$scratch/source.env" "Windows executables and installers: signed (Authenticode), certificate X" \
		"$scratch/signed-buildinfo"
	expect "a rebuild with a signed release's signatures: BUILDINFO names the signer's osslsigncode and libssl3, once each" \
		diff <(grep -E '^ (osslsigncode|libssl3)[: ]' "$buildinfo") <(sed 1d "$scratch/signed-buildinfo")

	# SHA256SUMS: every file, in an order that no locale changes, not itself.
	touch "$packages/B" "$packages/a" "$packages/_c"
	# Made in a locale whose order is not the bytes'.
	mkdir "$scratch/locales"
	localedef -i en_US -f UTF-8 "$scratch/locales/en_US.UTF-8" >/dev/null 2>&1
	LOCPATH=$scratch/locales LC_ALL=en_US.UTF-8 "$steps/checksums" "$packages"
	expect "SHA256SUMS lists every file once, in byte order, and not itself" diff \
		<(cut -d' ' -f3- "$packages/SHA256SUMS") <(printf '%s\n' B BUILDINFO _c a username-9.8.7.tar.gz)
	echo "a signature" >"$packages/SHA256SUMS.asc"
	"$steps/checksums" "$packages"
	expect "made again beside itself and a signature: lists neither" diff \
		<(cut -d' ' -f3- "$packages/SHA256SUMS") <(printf '%s\n' B BUILDINFO _c a username-9.8.7.tar.gz)
	rm "$packages/SHA256SUMS.asc"
	expect "and each checksum holds" bash -c 'cd "$0" && sha256sum --quiet --strict -c SHA256SUMS' "$packages"

	# Of an empty folder: an empty SHA256SUMS, which the read-back refuses.
	mkdir "$scratch/empty"
	"$steps/checksums" "$scratch/empty"
	expect "SHA256SUMS of an empty folder lists nothing, and the read-back refuses it" bash -c '[ ! -s "$0/SHA256SUMS" ] &&
		! "$1/read-back" sums "$0" /dev/null 2>/dev/null' "$scratch/empty" "$steps"

	# Publishing: the release and its programs take the places of the
	# previous ones whole, twice in one build folder; a staged folder that
	# is not whole is refused, leaving the build folder as it was.
	local build=$scratch/build staged=$scratch/staged
	mkdir -p "$build/packages" "$build/release" "$staged/release"
	echo previous >"$build/packages/previous" && echo previous >"$build/release/previous"
	cp -a "$packages" "$staged/packages" && echo 9.8.7 >"$staged/release/version"
	"$steps/publish" "$staged" "$build" && "$steps/publish" "$staged" "$build"
	expect "published twice: build holds the release and its programs, nothing previous, nothing beside them" bash -c '
		diff -r "$0/packages" "$1/packages" && diff -r "$0/release" "$1/release" && [ "$(ls -A "$1")" = "$(printf "packages\nrelease")" ]' \
		"$staged" "$build"
	cp -a "$build" "$scratch/before"

	# Stopped where no process can hold it off (SIGKILL), at each rename by
	# an mv that waits there: the next run finds what it left and puts it
	# right, the new release whole once its copy is complete (renamed to
	# .publishing), else the previous one; nothing beside them. The next run
	# is publish --finish, which scripts/package runs first, and publish.
	mkdir -p "$scratch/stopping" "$scratch/previous/packages" "$scratch/previous/release"
	echo previous >"$scratch/previous/packages/previous" && echo previous >"$scratch/previous/release/previous"
	printf '#!/bin/sh
case "$*" in *"$STOP_AT") echo $$ >"$STOPPED"; exec sleep 600 ;; esac
exec /bin/mv "$@"
' \
		>"$scratch/stopping/mv"
	chmod 755 "$scratch/stopping/mv"
	local stop_at wanted next pid i said
	while IFS='|' read -r stop_at wanted next; do
		rm -rf "$build" "$scratch/stopped"
		cp -a "$scratch/previous" "$build"
		PATH=$scratch/stopping:$PATH STOP_AT=$stop_at STOPPED=$scratch/stopped "$steps/publish" "$staged" "$build" \
			>"$scratch/stopped.log" 2>&1 &
		pid=$!
		# (A generous bound, only so that a publish that never gets there
		# cannot hold the test.)
		for ((i = 0; i < 6000; i++)); do [ -s "$scratch/stopped" ] || [ ! -d "/proc/$pid" ] && break; sleep 0.05; done
		kill -KILL "$pid" "$(cat "$scratch/stopped" 2>/dev/null)" 2>/dev/null
		wait "$pid" 2>/dev/null
		case $next in
		finish) said=$("$steps/publish" --finish "$build" 2>&1) ;;
		package)
			[ -d "$scratch/package-tree" ] || work_tree "$scratch/package-tree"
			rm -rf "$scratch/package-tree/build"
			mv "$build" "$scratch/package-tree/build"
			# The read-back of a stand-in release fails; what it read is
			# what counts.
			(cd "$scratch/package-tree" && scripts/package --read-back) >/dev/null 2>&1
			mv "$scratch/package-tree/build" "$build" ;;
		publish) said=$("$steps/publish" "$staged" "$build" 2>&1) ;;
		esac
		expect "publish stopped by SIGKILL at mv ...$stop_at, then $next: the $wanted release whole, nothing beside it" \
			bash -c '[ -s "$0" ] && diff -r "$1" "$2" && [ "$(ls -A "$2")" = "$(printf "packages\nrelease")" ]' \
			"$scratch/stopped" "$scratch/$wanted" "$build" || echo "$said"
	done <<-'TABLE'
		/.publishing|previous|finish
		/release.previous|staged|finish
		/packages.previous|staged|finish
		/packages|staged|finish
		/packages.previous|staged|package
		/packages.previous|staged|publish
	TABLE

	rm -rf "$build"
	cp -a "$scratch/before" "$build"
	rm -rf "$staged/release"
	"$steps/publish" "$staged" "$build" 2>/dev/null
	expect "a staged folder without its programs: refused, the build folder as it was" \
		bash -c '[ "$0" != 0 ] && diff -r "$1" "$2"' "$?" "$scratch/before" "$build"
}

group_manifests() {
	needs msiinfo sha256sum /usr/bin/python3
	/usr/bin/python3 -c 'import yaml' 2>/dev/null || { echo "python3-yaml is not installed"; exit 77; }
	local out=$scratch/out packages=$scratch/packages said version
	build_targets "$out" windows-x86 windows-x64 || return
	version=$(cat "$out/programs/version")
	mkdir "$packages"
	cp "$out"/packages/*.msi "$out"/packages/*.zip "$packages/"
	# With the identity's placeholder address, none, and it says so.
	said=$(SOURCE_DATE_EPOCH=1700000000 "$steps/manifests" "$packages" "$source/cmake/identity")
	expect "with the placeholder download address: no manifests, saying so" \
		bash -c '[ "$(ls "$0" | grep -cv -e "\.msi$" -e "\.zip$")" = 0 ] && [[ $1 == *"no download address"* ]]' "$packages" "$said"
	# With an address, each manifest as winget's and Scoop's documentation
	# requires it: winget's schema 1.10.0 (github.com/microsoft/winget-cli,
	# schemas/JSON/manifests/v1.10.0: each file's required fields, the
	# identifier's, version's, locale's, URL's and hash's patterns, the
	# enumerations), and Scoop's manifest (its wiki "App Manifests" and
	# schema.json: version, homepage, license, an architecture's url and
	# hash, bin, checkver and autoupdate); the hashes, codes and names
	# those of the files themselves.
	sed 's/username\.invalid/username.example/; s/users\.noreply\.invalid/username.example/' \
		"$source/cmake/identity" >"$scratch/identity"
	SOURCE_DATE_EPOCH=1700000000 "$steps/manifests" "$packages" "$scratch/identity"
	local arch codes=()
	for arch in x86 x64; do
		codes+=("$(msiinfo export "$packages/username-$version-windows-$arch.msi" Property | tr -d '\r' |
			awk -F '\t' '$1 ~ /^(ProductCode|UpgradeCode|ProductName|Manufacturer)$/ { printf "%s=%s;", $1, $2 }')")
	done
	/usr/bin/python3 - "$packages" "$version" "https://username.example/releases/download/v$version/" "${codes[@]}" \
		"$(sed -n 's/^releases  *//p' "$scratch/identity")" "$(sed -n 's/^downloads  *//p' "$scratch/identity")" \
		>"$scratch/checked" 2>&1 <<-'PYTHON'
		import hashlib, json, os, re, sys, yaml
		packages, version, downloads, x86, x64, releases, download_template = sys.argv[1:]
		codes = {arch: dict(kv.split('=', 1) for kv in found.split(';') if kv)
		         for arch, found in (('x86', x86), ('x64', x64))}
		def check(what, ok):
		    print(('ok   ' if ok else 'FAIL ') + what)
		def sha256(name):
		    return hashlib.sha256(open(os.path.join(packages, name), 'rb').read()).hexdigest()
		ident = r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$'
		pkgver = r'^[^\\/:*?"<>|\x01-\x1f]+$'
		locale = r'^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$'
		url = r'^([Hh][Tt][Tt][Pp][Ss]?)://.+$'
		hexhash = r'^[A-Fa-f0-9]{64}$'
		manifest_version = r'^(0|[1-9][0-9]{0,4})(\.(0|[1-9][0-9]{0,4})){2}$'
		files = sorted(f for f in os.listdir(packages) if f.endswith('.yaml'))
		ids = {f.split('.yaml')[0].replace('.installer', '').replace('.locale.en-US', '') for f in files}
		check('one winget identifier names the three files: %s' % files, len(ids) == 1 and len(files) == 3)
		pid = ids.pop()
		docs = {}
		for kind, name in (('version', pid + '.yaml'), ('installer', pid + '.installer.yaml'),
		                   ('defaultLocale', pid + '.locale.en-US.yaml')):
		    docs[kind] = doc = yaml.safe_load(open(os.path.join(packages, name)))
		    required = {'version': ['PackageIdentifier', 'PackageVersion', 'DefaultLocale', 'ManifestType', 'ManifestVersion'],
		                'installer': ['PackageIdentifier', 'PackageVersion', 'Installers', 'ManifestType', 'ManifestVersion'],
		                'defaultLocale': ['PackageIdentifier', 'PackageVersion', 'PackageLocale', 'Publisher', 'PackageName',
		                                  'License', 'ShortDescription', 'ManifestType', 'ManifestVersion']}[kind]
		    check('%s: every required field, %s' % (name, required), all(k in doc for k in required))
		    check('%s: ManifestType %s, ManifestVersion 1.10.0' % (name, kind),
		          doc.get('ManifestType') == kind and doc.get('ManifestVersion') == '1.10.0'
		          and re.match(manifest_version, doc['ManifestVersion']) is not None)
		    check('%s: PackageIdentifier %s (the pattern), PackageVersion %s' % (name, doc.get('PackageIdentifier'), version),
		          doc.get('PackageIdentifier') == pid and re.match(ident, pid) is not None and len(pid) <= 128
		          and doc.get('PackageVersion') == version and re.match(pkgver, version) is not None)
		check('version: DefaultLocale en-US', docs['version'].get('DefaultLocale') == 'en-US')
		loc = docs['defaultLocale']
		check('defaultLocale: the locale, lengths, and every URL a URL',
		      re.match(locale, loc['PackageLocale']) is not None and 2 <= len(loc['Publisher']) <= 256
		      and 2 <= len(loc['PackageName']) <= 256 and 3 <= len(loc['License']) <= 512
		      and 3 <= len(loc['ShortDescription']) <= 256
		      and all(re.match(url, loc[k]) for k in loc if k.endswith('Url')))
		ins = docs['installer']
		check('installer: msi, per machine', ins.get('InstallerType') == 'msi' and ins.get('Scope') == 'machine')
		# winget gives --location through InstallLocation, <INSTALLPATH> standing
		# for the folder; the installer reads INSTALLDIR.
		location = ins.get('InstallerSwitches', {}).get('InstallLocation', '')
		check('installer: InstallLocation gives the folder to INSTALLDIR: %s' % location,
		      location == 'INSTALLDIR="<INSTALLPATH>"' and len(location) <= 2048)
		archs = sorted(i.get('Architecture') for i in ins['Installers'])
		check('installer: one installer per architecture, x64 and x86: %s' % archs, archs == ['x64', 'x86'])
		for i in ins['Installers']:
		    arch = i['Architecture']
		    name = 'username-%s-windows-%s.msi' % (version, arch)
		    check('%s: its URL the download address and its name, its SHA-256 its own' % name,
		          i.get('InstallerUrl') == downloads + name and re.match(url, i['InstallerUrl']) is not None
		          and len(i['InstallerUrl']) <= 2048 and re.match(hexhash, i.get('InstallerSha256', '')) is not None
		          and i['InstallerSha256'].lower() == sha256(name))
		    arp = i.get('AppsAndFeaturesEntries', [{}])
		    check('%s: ProductCode, UpgradeCode, name and publisher as its Property table gives them' % name,
		          i.get('ProductCode') == codes[arch]['ProductCode'] and len(arp) == 1
		          and arp[0].get('ProductCode') == codes[arch]['ProductCode']
		          and arp[0].get('UpgradeCode') == codes[arch]['UpgradeCode']
		          and arp[0].get('DisplayName') == codes[arch]['ProductName']
		          and arp[0].get('Publisher') == codes[arch]['Manufacturer'] and arp[0].get('DisplayVersion') == version)
		scoop = json.load(open(os.path.join(packages, 'username.json')))
		check('Scoop: version, homepage and license, the version as its pattern wants',
		      scoop.get('version') == version and re.match(r'^[\w.\-+]+$', version) is not None
		      and re.match(url, scoop.get('homepage', '')) is not None and scoop.get('license') == 'MIT')
		for arch, bits in (('x86', '32bit'), ('x64', '64bit')):
		    name = 'username-%s-windows-%s' % (version, arch)
		    a = scoop.get('architecture', {}).get(bits, {})
		    check('Scoop %s: the zip at the download address, its SHA-256, the folder it unpacks to' % bits,
		          a.get('url') == downloads + name + '.zip' and a.get('hash') == sha256(name + '.zip')
		          and a.get('extract_dir') == name)
		    auto = scoop.get('autoupdate', {}).get('architecture', {}).get(bits, {})
		    check('Scoop %s: autoupdate gives the identity\'s download address and the zip, $version for the version' % bits,
		          auto.get('url') == download_template.replace('{version}', '$version') + 'username-$version-windows-%s.zip' % arch
		          and auto.get('url', '').replace('$version', version) == a.get('url')
		          and auto.get('extract_dir', '').replace('$version', version) == name)
		check('Scoop: bin username.exe; the hash of a newer version from its SHA256SUMS',
		      scoop.get('bin') == 'username.exe' and scoop['autoupdate'].get('hash', {}).get('url') == '$baseurl/SHA256SUMS')
		# The releases page links the release's files by their names, newest
		# first: checkver reads it, and its pattern's first find is this version.
		page = ''.join('<a href="%s%s">%s</a>\n' % (downloads, f, f) for f in sorted(os.listdir(packages)))
		found = re.search(scoop.get('checkver', {}).get('regex', '^$'), page)
		check('Scoop: checkver reads the identity\'s releases page, %s, and finds this version in its files\' names'
		      % scoop.get('checkver', {}).get('url'),
		      scoop['checkver'].get('url') == releases and found is not None and found.group(1) == version)
		PYTHON
	[ $? = 0 ] || fail "the manifests could be read: $(tail -n 3 "$scratch/checked")"
	while IFS= read -r line; do
		case $line in "ok   "*) pass "${line#ok   }" ;; *) fail "${line#FAIL }" ;; esac
	done <"$scratch/checked"
	expect "the zips hold the program in the folder Scoop unpacks" bash -c 'for arch in x86 x64; do
		cmake -E tar tf "$0/username-$1-windows-$arch.zip" | grep -qx "username-$1-windows-$arch/username.exe" || exit 1; done' \
		"$packages" "$version"
	# An identifier that winget's pattern refuses is refused; one that YAML
	# would read as something else (@ starts no plain scalar) is quoted.
	local id status
	for id in username '@Zoe.username'; do
		rm -rf "$scratch/other-id"
		mkdir "$scratch/other-id"
		cp "$packages"/*.msi "$packages"/*.zip "$scratch/other-id/"
		sed "s/^winget .*/winget      $id/" "$scratch/identity" >"$scratch/other-id.identity"
		said=$(SOURCE_DATE_EPOCH=1700000000 "$steps/manifests" "$scratch/other-id" "$scratch/other-id.identity" 2>&1)
		status=$?
		case $id in
		*.*) expect "the winget identifier '$id': made, and each file reads it back as it is" \
			/usr/bin/python3 -c 'import sys, yaml
for kind in ("", ".installer", ".locale.en-US"):
    doc = yaml.safe_load(open("%s/%s%s.yaml" % (sys.argv[1], sys.argv[2], kind)))
    assert doc["PackageIdentifier"] == sys.argv[2], doc' "$scratch/other-id" "$id" ;;
		*) expect "the winget identifier '$id', of one part: refused, saying so" \
			bash -c '[ "$0" != 0 ] && [[ $1 == *"is not a winget identifier"* ]]' "$status" "$said" ;;
		esac
	done
	# The README's line that puts the winget manifests where winget's
	# repository keeps an identifier's version, run in a stand-in for a
	# fork's checkout, for the placeholder's identifier and others.
	local line folder
	line=$(grep -m 1 '^folder=manifests/' "$source/README.md")
	[ -n "$line" ] || fail "the README has no line that puts the winget manifests in their folder"
	line=${line//VERSION/$version}
	while read -r id folder; do
		rm -rf "$scratch/other-id" "$scratch/fork"
		mkdir "$scratch/other-id" "$scratch/fork"
		cp "$packages"/*.msi "$packages"/*.zip "$scratch/other-id/"
		sed "s/^winget .*/winget      $id/" "$scratch/identity" >"$scratch/other-id.identity"
		SOURCE_DATE_EPOCH=1700000000 "$steps/manifests" "$scratch/other-id" "$scratch/other-id.identity" >/dev/null
		(cd "$scratch/fork" && line=${line//RELEASE/$scratch/other-id} && bash -ec "${line//ID/$id}") >"$scratch/fork.log" 2>&1
		expect "winget identifier $id: the README's line puts its three manifests in ${folder//VERSION/$version}/, nothing else" \
			diff <(cd "$scratch/fork" && find . -type f | LC_ALL=C sort) \
			<(for kind in yaml installer.yaml locale.en-US.yaml; do echo "./${folder//VERSION/$version}/$id.$kind"; done | LC_ALL=C sort) ||
			cat "$scratch/fork.log"
	done <<-'TABLE'
		AlexExample.username manifests/a/AlexExample/username/VERSION
		username.username manifests/u/username/username/VERSION
		Alex.Example.username manifests/a/Alex/Example/username/VERSION
		zoe.Tools manifests/z/zoe/Tools/VERSION
	TABLE
	# The same files, made again.
	mkdir "$scratch/again"
	cp "$packages"/*.yaml "$packages"/*.json "$scratch/again/"
	SOURCE_DATE_EPOCH=1700000000 "$steps/manifests" "$packages" "$scratch/identity"
	expect "made again, the same bytes" bash -c 'for f in "$0"/*; do cmp -s "$f" "$1/${f##*/}" || exit 1; done' \
		"$scratch/again" "$packages"
}

group_readme() {
	# The README against the identity, each as a maintainer may leave them:
	# the identity filled in (FILL: its addresses and maintainer, what a
	# new maintainer writes) or not, the README filled in likewise or not,
	# or in part.
	local fill='s|https://username.invalid/|https://example.org/username/|g; s|username@users.noreply.invalid|alex@example.org|g; s|The username developers|Alex Example|g'
	local what identity readme words said status
	while IFS='|' read -r what identity readme words; do
		rm -rf "$scratch/readme"
		mkdir -p "$scratch/readme/cmake"
		[ "$identity" != - ] || identity=''
		[ "$readme" != - ] || readme=''
		sed "${identity//FILL/$fill}" "$source/cmake/identity" >"$scratch/readme/cmake/identity"
		sed "${readme//FILL/$fill}" "$source/README.md" >"$scratch/readme/README.md"
		said=$("$steps/readme" "$scratch/readme" 2>&1)
		status=$?
		if [ "$words" = accepted ]; then
			expect "$what: accepted" test "$status|$said" = "0|"
		else
			expect "$what: refused, saying \"$words\"" bash -c '[ "$0" = 1 ] && [[ $1 == *"$2"* ]]' "$status" "$said" "$words" ||
				echo "$said"
		fi
	done <<-'TABLE'
		as the checkout holds them|-|-|accepted
		the identity filled in, the README left as it was|FILL|-|lacks the homepage, https://example.org/username/
		the identity filled in, the README left as it was|FILL|-|names the placeholder username@users.noreply.invalid
		both filled in|FILL|FILL|accepted
		both filled in, the KEYS paragraph's home left as it was|FILL|FILL; /), not the copy you downloaded/s#example.org/username/#username.invalid/#|says the home is https://username.invalid/
		both filled in, another home in the KEYS paragraph|FILL|FILL; /), not the copy you downloaded/s#example.org/username/#example.net/#|says the home is https://example.net/
		both filled in, the releases page left out|FILL|FILL; s#example.org/username/releases/>,#example.org/username/>,#|lacks the releases, https://example.org/username/releases/
		both filled in, the README with another contact|FILL|FILL; s#alex@example.org#someone@example.org#|lacks the contact, alex@example.org
		the README filled in, the identity left as it was|-|FILL|lacks the homepage, https://username.invalid/
	TABLE
}

group_work-folder() {
	needs git gpg mkfifo setsid
	local tree=$scratch/tree tmp=$scratch/tmp stubs=$scratch/stubs fingerprint subkey
	commit_clone "$tree" || { fail "the commit could not be made"; return; }
	make_gpg_keys || return
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	sed -i '/^# No release has been signed yet\.$/d' "$tree/KEYS"
	keys_listing <<<"$fingerprint" >>"$tree/KEYS"
	git -C "$tree" -c user.name=builder -c user.email=builder@invalid commit -qam keys
	mkdir -p "$tree/build/packages" "$tmp" "$stubs"
	echo before >"$tree/build/packages/SHA256SUMS"
	cp -a "$tree/build" "$scratch/before"
	# Stand-ins, each first on PATH in a folder of its own: gzip, which the
	# source archive step runs, as a tool that fails, or one that says it
	# has started and waits; gpg, which says it has started to sign the
	# probe and waits, as for a card's touch; and mv, which says it moves the
	# previous release aside, then does it, a little later. Each says it
	# where the test reads what the release says (SAID), whatever the
	# release does with its output.
	stand_in() {
		mkdir -p "$stubs/$1"
		printf '#!/bin/sh\n%s\n' "$3" >"$stubs/$1/$2"
		chmod 755 "$stubs/$1/$2"
	}
	stand_in gzip-failing gzip 'exit 1'
	stand_in gzip-waiting gzip 'echo "gzip: started" >>"$SAID"; exec sleep 600 2>/dev/null'
	stand_in gpg-waiting gpg 'case " $* " in *" --detach-sign "*probe*) echo "gpg: signing the probe" >>"$SAID"; exec sleep 600 2>/dev/null ;; esac
exec /usr/bin/gpg "$@"'
	stand_in mv-slow mv 'case $2 in *.previous) echo "mv: the previous release aside" >>"$SAID"; sleep 1 ;; esac
exec /bin/mv "$@"'
	mkdir -p "$stubs/none"
	# released WHAT STATUS LOG: the release ended, not published, leaving
	# the build folder as it was, no work folder, and no process that works
	# in one or runs with its home (a daemon of a tool).
	released() {
		expect "$1: ended with a status that says so, the release before it whole and nothing else, nothing left in TMPDIR, no process of it left" \
			bash -c '[ "$0" != 0 ] || { echo "status 0"; exit 1; }
				diff -r "$1" "$2/build" || exit
				[ -z "$(ls -A "$3")" ] || { echo "left in TMPDIR:"; find "$3" | head -n 5; exit 1; }
				! grep -s "$3/[u]sername-release" /proc/[0-9]*/cmdline || exit
				! grep -sF "$3/username-release" /proc/[0-9]*/environ' "$2" "$scratch/before" "$tree" "$tmp"
	}
	# Refused: a change in the work tree, found once the work folder is made.
	echo >>"$tree/README.md"
	(cd "$tree" && TMPDIR=$tmp scripts/package) >"$scratch/refused.log" 2>&1
	released "refused (a change in the work tree)" "$?" "$scratch/refused.log"
	git -C "$tree" checkout -q README.md
	# A TMPDIR whose path CMake would read as a pattern.
	mkdir "$tmp/[a]"
	(cd "$tree" && TMPDIR="$tmp/[a]" scripts/package) >"$scratch/refused.log" 2>&1
	expect "a TMPDIR whose path reads as a pattern: refused, saying so, before anything is made" bash -c '[ "$0" != 0 ] &&
		grep -q "CMake would read its path as a pattern" "$1" && [ -z "$(ls -A "$2")" ] && diff -r "$3" "$4/build"' \
		"$?" "$scratch/refused.log" "$tmp/[a]" "$scratch/before" "$tree"
	rmdir "$tmp/[a]"
	# A tool that fails.
	(cd "$tree" && PATH=$stubs/gzip-failing:$PATH TMPDIR=$tmp scripts/package) >"$scratch/failing.log" 2>&1
	released "a tool that fails (gzip, making the source archive)" "$?" "$scratch/failing.log"
	# Interrupted while a step runs: once it says so, a signal to the
	# process (kill) or, as Ctrl-C does, to its process group; run from the
	# test's folder, with TMPDIR given as the caller's own (absolute) or from
	# the caller's folder (relative). Once it publishes, it publishes whole,
	# and says so.
	local signal whom when stub tmpdir options fifo=$scratch/said pid sent made status line
	# running PID: PID has not ended (a child not waited for yet stays, a
	# zombie, until it is).
	running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [[ ${stat##*) } != Z* ]]; }
	mkfifo "$fifo"
	while read -r signal whom when stub tmpdir options; do
		: >"$scratch/interrupted.log"
		[ "$options" != - ] || options=''
		set -m
		# shellcheck disable=SC2086 # the options are words
		(cd "$scratch" && PATH=$stubs/$stub:$PATH TMPDIR=$tmpdir SAID=$fifo exec env --default-signal=INT \
			"$tree/scripts/package" $options) \
			>"$scratch/printed" 2>"$fifo" &
		pid=$!
		set +m
		sent='' made=''
		# Read until every writer has closed the FIFO, however long the
		# release is silent: a stand-in that opens the FIFO once no one
		# reads it waits for a reader for ever, in publishing too, where the
		# release waits for it and takes no signal. Only once the release
		# has ended does a minute without a word end the reading: something
		# of the release's was left holding its standard error.
		while true; do
			if IFS= read -t 60 -r line; then
				printf '%s\n' "$line" >>"$scratch/interrupted.log"
				if [ -z "$sent" ] && [[ $line == *"$when"* ]]; then
					sent=yes
					find "$tmp" -maxdepth 1 -name 'username-release.*' | grep -q . && made=yes
					if [ "$whom" = group ]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
				fi
			elif [ $? -le 128 ] || ! running "$pid"; then
				break
			fi
		done <"$fifo"
		wait "$pid"
		status=$?
		[ -n "$sent" ] || fail "$signal: the release never said \"$when\""
		expect "$signal once it says \"$when\" (TMPDIR $tmpdir): its work folder was in TMPDIR then" test "$made" = yes
		if [ "$when" != mv: ]; then
			released "$signal to its $whom, once it says \"$when\"" "$status" "$scratch/interrupted.log"
		else
			expect "$signal to its $whom, once it publishes: published whole and said so, status 0, nothing left in TMPDIR" \
				bash -c '[ "$0" = 0 ] && cd "$1/build" && [ "$(ls -A)" = "$(printf "packages\nrelease")" ] &&
					(cd packages && sha256sum --quiet -c SHA256SUMS) &&
					diff packages/SHA256SUMS <(tail -n "$(wc -l <packages/SHA256SUMS)" "$2") &&
					[ -z "$(ls -A "$3")" ]' "$status" "$tree" "$scratch/printed" "$tmp" ||
				tail -n 5 "$scratch/interrupted.log"
			rm -rf "$tree/build"
			cp -a "$scratch/before" "$tree/build"
		fi
	done <<-TABLE
		INT group building none $tmp -
		TERM process building none tmp -
		HUP process building none $tmp -
		TERM process gzip: gzip-waiting $tmp -
		INT group gzip: gzip-waiting tmp -
		INT group gpg: gpg-waiting $tmp --sign release@invalid
		INT group mv: mv-slow $tmp -
		TERM process mv: mv-slow tmp -
	TABLE
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
