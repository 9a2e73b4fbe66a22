#!/usr/bin/env bash
# Makes a package from a build tree with CPack and checks it as its users get it.
# usage: packages.sh deb|rpm|tgz|rpm-managers BUILD_TREE ARCH
#                                           a POSIX package of the architecture
#                                           whose Debian name is ARCH (a row of
#                                           cmake/posix-targets): the Debian
#                                           package (lintian, its control
#                                           fields), the RPM (rpmlint, its
#                                           tags, installed and removed by rpm
#                                           in a root of the test's own) or the
#                                           tarball; each unpacked, its program
#                                           read back against the row and run
#                                           (under EMULATOR, words separated by
#                                           blanks, when it is set), its manual
#                                           page rendered; rpm-managers: the
#                                           README's dnf and zypper lines, each
#                                           in a root of its own, signed and
#                                           unsigned, an upgrade and a removal
#        packages.sh zip BUILD_TREE FORMAT VERSION
#                                           a Windows zip: its files, and the
#                                           headers of the executable in it
set -u
kind=$1 tree=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$here/harness.sh"

generator=$kind
case $kind in
deb) needs dpkg-deb; generator=DEB ;;
rpm) needs rpmbuild rpm; generator=RPM ;;
rpm-managers) needs rpmbuild rpm rpmsign createrepo_c dnf zypper gpg; generator=RPM ;;
tgz) generator=TGZ ;;
zip) generator=ZIP ;;
esac
# The home of the user running the tests, which nothing here may write to:
# its entries, and those of the folders where tools keep their files.
user_home=$HOME
home_entries() {
	local folder
	for folder in "$user_home" "$user_home/.cache" "$user_home/.config" "$user_home/.local" "$user_home/.local/share" "$user_home/.local/state"; do
		[ ! -d "$folder" ] || find "$folder" -mindepth 1 -maxdepth 1 -printf '%p\n' | LC_ALL=C sort
	done
}
home_entries >"$scratch/home.before"
# A release's date, in a time zone far from UTC: the package's dates are
# the release's, whatever the local time.
released=1699000000
# rpmbuild makes a database in its home (Debian's rpm keeps it there): the
# test's own.
mkdir "$scratch/home"
HOME=$scratch/home TZ=Pacific/Chatham SOURCE_DATE_EPOCH=$released \
	cpack -G "$generator" --config "$tree/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
	{ cat "$scratch/cpack.log"; fail cpack; finish; exit; }
read -ra emulator <<<"${EMULATOR:-}"

# posix_checks PROGRAM PAGE: the program and manual page that the package
# put in the scratch root, against the row of ARCH.
posix_checks() {
	local program=$1 page=$2 row
	row=$("$here/../scripts/posix-targets" "$3") || { fail "no row for $3 in cmake/posix-targets"; return; }
	read -r _ _ _ _ machine class order float _ <<<"$row"
	expect "its program's header: machine $machine, ELF$class, $order-endian, float ABI $float" \
		test "$("$here/../scripts/elf-identity" "$program")" = "$machine $class $order $float"
	expect "its program has no RUNPATH or RPATH" \
		bash -c '! readelf -dW "$0" | grep -Eq "\((RUNPATH|RPATH)\)"' "$program"
	"${emulator[@]}" "$program" >"$scratch/printed" 2>"$scratch/errors"
	expect "the installed username exits 0" test $? = 0
	expect "and prints the name" diff "$scratch/printed" <(getent passwd "$EUID" | cut -d: -f1)
	expect "and nothing on standard error" test ! -s "$scratch/errors"
	# Its text is UTF-8, which man reads through preconv (groff -k) for the
	# terminal's character set: UTF-8, Latin-1 or, with no LANG (the C
	# locale), ASCII.
	for device in utf8 latin1 ascii; do
		expect "the installed manual page renders for $device without warnings" \
			bash -c 'zcat -f "$0" | groff -k -Kutf-8 -ww -mandoc -T"$1" 2>&1 >/dev/null | diff /dev/null -' "$page" "$device"
	done
	expect "its NAME line names the program" \
		bash -c 'zcat -f "$0" | groff -k -Kutf-8 -mandoc -Tascii -P-c -P-b -P-u | grep -q "^ *username -- print the logon name"' "$page"
	zcat -f "$page" | groff -k -Kutf-8 -mandoc -Tascii -P-c -P-b -P-u >"$scratch/page"
	expect "its header is the section's, its footer username $version and a date, and no BSD anywhere" \
		bash -c '[[ $(head -n 1 "$0") =~ ^USERNAME\(1\)\ +General\ Commands\ Manual\ +USERNAME\(1\)$ ]] &&
			[[ $(tail -n 1 "$0") =~ ^username\ $1\ +[A-Z][a-z]+\ [1-9][0-9]?,\ [0-9]{4}\ +username\ $1$ ]] &&
			! grep -q BSD "$0"' "$scratch/page" "$version"
	# Where the project lives, who keeps it and where bugs go, as its
	# identity says.
	expect "the manual page names the project's home, releases, bug reports, maintainer and contact" \
		bash -c 'for value in "${@:2}"; do grep -qF -- "$value" "$0" || exit 1; done' "$scratch/page" \
		"$(identity homepage)" "$(identity downloads "$version")" "$(identity issues)" "$(identity maintainer)" "$(identity contact)"
	# What the documents say of the system matches what the tests hold it to:
	# the case table's longest name that fits is 255 bytes, and the README's
	# line for this architecture names the row's floor, the oldest C library
	# that the release's program may need (libc-floor.sh holds it there).
	limits() { tr '\n' ' ' | grep -o 'longer than [0-9]* bytes' | sort -u; }
	for document in "manual page:$page" "README:$here/../README.md"; do
		expect "the ${document%%:*} says a name longer than 255 bytes is no name" \
			test "$(zcat -f "${document#*:}" | limits)" = "longer than 255 bytes"
	done
	read -r _ _ _ _ _ _ _ _ _ floor <<<"$row"
	expect "the README's line for $3 says GNU C library $floor or later, the row's floor" \
		grep -Eq "^\| \`$3\` \|.*\| ${floor//./\\.} or later \|" "$here/../README.md"
}

case $kind in
deb)
	package=$(echo "$scratch"/out/*.deb)
	if command -v lintian >/dev/null; then
		# Its temporary files in the test's own folder.
		expect "lintian finds no error and no warning" \
			env TMPDIR="$scratch" lintian --fail-on error,warning --allow-root "$package"
	else
		skip "lintian" "lintian is not installed"
	fi
	# What the packaging promises, CPack's defaults (Section: devel) aside.
	expect "control fields: Section utils, Priority optional, Architecture $3, the project's Maintainer and Homepage" \
		diff <(dpkg-deb -f "$package" Section Priority Architecture Maintainer Homepage) - <<FIELDS
Section: utils
Priority: optional
Architecture: $3
Maintainer: $(identity maintainer) <$(identity contact)>
Homepage: $(identity homepage)
FIELDS
	# The control file's one paragraph ends with one newline: no blank line.
	dpkg-deb --ctrl-tarfile "$package" | tar -xO ./control >"$scratch/control"
	expect "the control file ends in one newline, with no blank line" \
		bash -c '[ "$(tail -c 1 "$0" | od -An -tx1 | xargs)" = 0a ] && ! grep -q "^$" "$0"' "$scratch/control"
	# Installed-Size as Debian's tools count the files: each regular file
	# by its size in KiB rounded up, every other entry as 1; and every
	# entry root's.
	debian_count() {
		dpkg-deb --fsys-tarfile "$1" | tar -tv |
			awk '{ size += $1 ~ /^-/ ? int(($3 + 1023) / 1024) : 1 } END { print size }'
	}
	expect "Installed-Size is Debian's count of the files" \
		test "$(dpkg-deb -f "$package" Installed-Size)" = "$(debian_count "$package")"
	listing=$(dpkg-deb --fsys-tarfile "$package" | tar -tv --numeric-owner)
	expect "every entry owned by root/root (0/0)" test -z "$(awk '$2 != "0/0"' <<<"$listing")"
	# Also where the packaging's last step runs as another user, without
	# fakeroot: its files are root's in the package all the same. The package
	# it is given holds two more files, at the edge of Debian's rounding up:
	# one of 1024 bytes (1 KiB) and an empty one (none).
	mkdir "$scratch/finish"
	dpkg-deb -R "$package" "$scratch/edge"
	head -c 1024 /dev/zero >"$scratch/edge/usr/share/doc/username/kib"
	: >"$scratch/edge/usr/share/doc/username/empty"
	edge=$scratch/finish/$(basename "$package")
	dpkg-deb -b "$scratch/edge" "$edge" >/dev/null
	# Copied where that user can read them, wherever the checkout is.
	cp "$here/../cmake/package-finish.cmake" "$scratch/finish/"
	as_user=()
	if [ "$EUID" = 0 ]; then
		as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
		chmod 711 "$scratch"
		chown -R nobody:nogroup "$scratch/finish"
	fi
	"${as_user[@]}" env SOURCE_DATE_EPOCH=$released TMPDIR="$scratch/finish" cmake -DCPACK_TOPLEVEL_DIRECTORY="$scratch/finish" \
		-DCPACK_PACKAGE_FILES="$edge" -P "$scratch/finish/package-finish.cmake" \
		>"$scratch/finish.log" 2>&1
	finished=$?
	expect "and when the last step runs as another user than root: every entry root's" \
		bash -c '[ "$0" = 0 ] && [ -z "$(dpkg-deb --fsys-tarfile "$1" | tar -tv --numeric-owner | awk "\$2 != \"0/0\"")" ]' \
		"$finished" "$edge"
	expect "and with a file of 1024 bytes and an empty one: Installed-Size one more, Debian's count" \
		bash -c '[ "$0" = $(($1 + 1)) ] && [ "$0" = "$2" ]' \
		"$(dpkg-deb -f "$edge" Installed-Size)" "$(dpkg-deb -f "$package" Installed-Size)" "$(debian_count "$edge")"
	expect "the changelog is dated as the release, in UTC: $(date -u -R -d "@$released")" \
		bash -c 'dpkg-deb --fsys-tarfile "$0" | tar -xO ./usr/share/doc/username/changelog.gz | zcat |
			grep -qx " -- .*  $1"' "$package" "$(date -u -R -d "@$released")"
	dpkg -x "$package" "$scratch/root"
	# Depends names a C library at least as new as the newest symbol version
	# that the program needs; an older one installs, then fails to start.
	needed=$(readelf -VW "$scratch/root/usr/bin/username" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
	depends=$(dpkg-deb -f "$package" Depends)
	expect "Depends: $depends; the program needs GLIBC_$needed" \
		bash -c '[[ $0 =~ (^|, )libc6\ \(\>=\ ([^\)]+)\) ]] && dpkg --compare-versions "${BASH_REMATCH[2]}" ge "$1"' \
		"$depends" "${needed:?}"
	# And, for the release's program, no newer one than the row's floor: a
	# system of that C library installs it.
	[ -z "${LIBC_FLOOR:-}" ] || expect "Depends: $depends; no newer C library than the floor, $LIBC_FLOOR" \
		bash -c '[[ $0 =~ (^|, )libc6\ \(\>=\ ([^\)]+)\) ]] && dpkg --compare-versions "${BASH_REMATCH[2]}" le "$1"' \
		"$depends" "$LIBC_FLOOR"
	version=$(dpkg-deb -f "$package" Version)
	posix_checks "$scratch/root/usr/bin/username" "$scratch/root/usr/share/man/man1/username.1.gz" "$3"
	;;
rpm)
	package=$(echo "$scratch"/out/*.rpm)
	row=$("$here/../scripts/posix-targets" "$3")
	read -r _ _ rpm_arch _ <<<"$row"
	expect "named username-VERSION-1.$rpm_arch.rpm" \
		bash -c '[[ $(basename "$0") =~ ^username-[0-9.]+-1\.$1\.rpm$ ]]' "$package" "$rpm_arch"
	if command -v rpmlint >/dev/null; then
		# Its settings and cache in the test's own folder. The package is not
		# signed here: a signed release signs it afterwards (rpm-managers and
		# the release's tests check that).
		printf "Filters = ['no-signature']\n" >"$scratch/rpmlint.toml"
		env HOME="$scratch" XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" \
			rpmlint -c "$scratch/rpmlint.toml" "$package" >"$scratch/rpmlint" 2>&1
		expect "rpmlint finds no error" bash -c '! grep -E "(: E: |^Error)" "$0" && grep -q " 0 errors" "$0"' "$scratch/rpmlint" ||
			cat "$scratch/rpmlint"
	else
		skip "rpmlint" "rpmlint is not installed"
	fi
	query() { rpm -qp --nosignature --qf "$1" "$package" 2>/dev/null; }
	expect "Arch $rpm_arch, License MIT, Group Applications/System" \
		test "$(query '%{ARCH} %{LICENSE} %{GROUP}')" = "$rpm_arch MIT Applications/System"
	expect "URL, Vendor and Packager the project's" \
		test "$(query '%{URL}|%{VENDOR}|%{PACKAGER}')" = \
		"$(identity homepage)|$(identity maintainer)|$(identity maintainer) <$(identity contact)>"
	# The same bytes from every builder: the times are the release's, the
	# build host is no machine's.
	expect "built at SOURCE_DATE_EPOCH on the build host 'reproducible'" \
		test "$(query '%{BUILDTIME} %{BUILDHOST}')" = "$released reproducible"
	expect "every file dated SOURCE_DATE_EPOCH" \
		test "$(query '[%{FILEMTIMES}\n]' | sort -u)" = "$released"
	# Also when that is ahead of this clock, as a commit's date can be:
	# rpmbuild itself only brings later times down.
	ahead=$(($(date +%s) + 400 * 86400))
	HOME=$scratch/home SOURCE_DATE_EPOCH=$ahead cpack -G RPM --config "$tree/CPackConfig.cmake" -B "$scratch/ahead" \
		>"$scratch/cpack.log" 2>&1 || cat "$scratch/cpack.log"
	expect "and with SOURCE_DATE_EPOCH ahead of the clock, every file dated so" \
		test "$(rpm -qp --nosignature --qf '[%{FILEMTIMES}\n]' "$scratch"/ahead/*.rpm 2>/dev/null | sort -u)" = "$ahead"
	# Requires generated from the program: the newest symbol version of the
	# C library that it needs is among them.
	rpm2cpio "$package" | (mkdir "$scratch/files" && cd "$scratch/files" && cpio -idm --quiet)
	needed=$(readelf -VW "$scratch/files/usr/bin/username" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)
	expect "Requires names the C library's ${needed:?}, as the program needs" \
		bash -c 'rpm -qp --nosignature --requires "$0" 2>/dev/null | grep -Eq "^libc\.so\.6\($1\)(\(64bit\))?$"' \
		"$package" "$needed"
	[ -z "${LIBC_FLOOR:-}" ] || expect "and no newer C library than the floor, GLIBC_$LIBC_FLOOR" \
		bash -c 'newest=$(rpm -qp --nosignature --requires "$0" 2>/dev/null | grep -o "GLIBC_[0-9.]*[0-9]" | sort -V | tail -n 1)
			[ "$(printf "%s\n" "${newest#GLIBC_}" "$1" | sort -V | tail -n 1)" = "$1" ]' "$package" "$LIBC_FLOOR"
	# Installed with rpm into a root of the test's own, with nothing else
	# there: no C library to depend on, so --nodeps; another architecture's
	# package, so --ignorearch.
	root=$scratch/root
	mkdir "$root"
	rpm --root "$root" --initdb
	readme=$(grep -o 'rpm -i username-VERSION-1\.ARCH\.rpm' "$here/../README.md" | head -n 1)
	readme=${readme//VERSION/$(query '%{VERSION}')}
	readme=${readme//ARCH/$rpm_arch}
	expect "the README's rpm -i line names this package, with ARCH $rpm_arch" \
		test "${readme#rpm -i }" = "$(basename "$package")"
	rpm --root "$root" -i --nodeps --ignorearch --nosignature "$package" >"$scratch/rpm.log" 2>&1
	expect "rpm installs it into a root of its own" test $? = 0 || cat "$scratch/rpm.log"
	# It owns its own files and folders alone, never a folder that the
	# system owns; the licence is marked as one (%license, flag l), the
	# manual page as documentation (d).
	expect "it lists its program, its licence folder, the licence (%license) and the manual page (%doc), and nothing of the system's" \
		diff <(query '[%{FILEFLAGS:fflags} %{FILENAMES}\n]') - <<-LIST
			 /usr/bin/username
			 /usr/share/licenses/username
			l /usr/share/licenses/username/LICENSE
			d /usr/share/man/man1/username.1.gz
		LIST
	# The database's own files aside, the files in the root are the ones
	# the package lists.
	database=$(rpm --root "$root" -E '%{_dbpath}')
	files() { find "$root" ! -path "$root$database/*" ! -type d -printf '/%P\n' | sort; }
	expect "installed: the files the package lists, and no other" \
		diff <(files) <(query '[%{FILEMODES:perms} %{FILENAMES}\n]' | sed -n 's/^-[^ ]* //p' | sort)
	expect "the program in /usr/bin, the manual page in section 1" \
		test -f "$root/usr/bin/username" -a -f "$root/usr/share/man/man1/username.1.gz"
	version=$(query '%{VERSION}')
	posix_checks "$root/usr/bin/username" "$root/usr/share/man/man1/username.1.gz" "$3"
	rpm --root "$root" -e username >"$scratch/rpm.log" 2>&1
	expect "rpm -e removes it" test $? = 0 || cat "$scratch/rpm.log"
	expect "and leaves nothing it listed, no file and no folder" \
		bash -c '[ -z "$1" ] && for path in $2; do [ ! -e "$0$path" ] || exit 1; done' "$root" "$(files)" "$(query '[%{FILENAMES} ]')"
	;;
rpm-managers)
	# The README's dnf and zypper lines, run for real, each in a root of the
	# test's own that holds a stand-in for the C library, signed and
	# unsigned: an older version first, the upgrade, the program, removal.
	package=$(echo "$scratch"/out/*.rpm)
	read -r _ _ rpm_arch _ < <("$here/../scripts/posix-targets" "$3")
	# Debian's rpm keeps its database in the home: the test's own, so that
	# not even a query opens the machine's.
	export HOME=$scratch/home
	query() { rpm -qp --nosignature --qf "$1" "$2" 2>/dev/null; }
	version=$(query '%{VERSION}' "$package")
	# An older version, built as the release builds it.
	HOME=$scratch/home SOURCE_DATE_EPOCH=$released cpack -G RPM --config "$tree/CPackConfig.cmake" -B "$scratch/older" \
		-D CPACK_PACKAGE_VERSION=0.0.1 >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "the older RPM"; finish; exit; }
	older=$(echo "$scratch"/older/*.rpm)
	# The stand-in: an empty package that provides what the program
	# requires (rpm's own features aside), in a local repository.
	{
		printf 'Name: c-library-stand-in\nVersion: 1\nRelease: 1\nSummary: A stand-in\nLicense: MIT\n'
		rpm -qp --nosignature --requires "$package" 2>/dev/null | grep -v '^rpmlib(' | sed 's/^/Provides: /'
		printf '%%description\nWhat username requires.\n%%files\n'
	} >"$scratch/stand-in.rpmbuild"
	mkdir "$scratch/repo" "$scratch/no-repos"
	HOME=$scratch/home rpmbuild -bb --quiet --define "_topdir $scratch/rpmbuild" --target "$rpm_arch" \
		"$scratch/stand-in.rpmbuild" >"$scratch/rpmbuild.log" 2>&1 &&
		cp "$scratch"/rpmbuild/RPMS/*/*.rpm "$scratch/repo/" && createrepo_c -q "$scratch/repo" ||
		{ cat "$scratch/rpmbuild.log"; fail "the stand-in's repository"; finish; exit; }
	# Signed as a signed release signs it, by a key of the test's own.
	export GNUPGHOME=$scratch/gnupg
	mkdir -m 700 "$GNUPGHOME"
	trap 'gpgconf --kill gpg-agent; rm -rf "$scratch"' EXIT
	gpg --batch --passphrase '' --quick-gen-key "username rpm test <rpm@invalid>" rsa3072 sign 1d >/dev/null 2>&1
	fingerprint=$(gpg --with-colons --list-secret-keys rpm@invalid 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
	# KEYS as a release carries it: the key's line, its public key below.
	{ echo "$fingerprint the test" && gpg --armor --export "$fingerprint"; } >"$scratch/KEYS"
	mkdir "$scratch/signed" "$scratch/unsigned" "$scratch/old"
	cp "$package" "$scratch/signed/" && cp "$package" "$scratch/unsigned/" && cp "$older" "$scratch/old/"
	SOURCE_DATE_EPOCH=$(date +%s) "$here/../scripts/release/openpgp" sign-rpms "$fingerprint" "$scratch/KEYS" "$scratch"/signed/*.rpm
	expect "signed as a signed release signs it, and checked with the key" test $? = 0
	# The README's lines, ARCH this row's RPM name.
	readme() {
		local line
		line=$(grep -m 1 "^$1" "$here/../README.md") || { fail "the README has no line '$1'"; return 1; }
		echo "${line//ARCH/$rpm_arch}"
	}
	import=$(readme 'rpm --import KEYS') || import=false
	# What the machine's dnf, zypper and rpm keep, which nothing here may touch.
	machine() {
		local path
		for path in /var/log/zypper.log /var/log/zypp /var/log/dnf.log /var/log/dnf.rpm.log /var/log/dnf.librepo.log \
			/var/log/hawkey.log /var/cache/dnf /var/lib/dnf /var/cache/zypp /var/lib/zypp /etc/zypp /etc/dnf \
			/run/zypp.pid /var/lib/rpm /root/.rpmdb; do
			find "$path" -printf '%p %y %s %T@\n' 2>/dev/null || echo "$path none"
		done
		# (rpmbuild's scripts come and go in /var/tmp as other tests build
		# RPMs beside this one.)
		find /var/tmp /run -mindepth 1 -maxdepth 1 ! -name 'rpm-tmp.*' -printf '%p\n' | LC_ALL=C sort
	}
	machine >"$scratch/machine.before"
	# For another architecture, both are told this one.
	forced=() zypp=()
	if [ -n "${EMULATOR:-}" ]; then
		forced=(--forcearch="$rpm_arch")
		printf '[main]\narch = %s\n' "$rpm_arch" >"$scratch/zypp.conf"
		zypp=(ZYPP_CONF="$scratch/zypp.conf")
	fi
	files=(/usr/bin/username /usr/share/man/man1/username.1.gz /usr/share/licenses/username/LICENSE /usr/share/licenses/username)
	for manager in dnf zypper; do
		root=$scratch/$manager-root
		mkdir "$root"
		# Each one's log, cache, lock and temporary files in the root or
		# the test's folder.
		case $manager in
		dnf) run=(env TMPDIR="$scratch" dnf -y -q --installroot="$root" --releasever=40 --setopt=reposdir="$scratch/no-repos"
			--repofrompath "standin,file://$scratch/repo" --setopt=standin.gpgcheck=0 "${forced[@]}") ;;
		zypper) run=(env TMPDIR="$scratch" ZYPP_LOGFILE="$scratch/zypper.log" ZYPP_LOCKFILE_ROOT="$root" "${zypp[@]}"
			zypper --non-interactive --root "$root")
			"${run[@]}" addrepo --no-gpgcheck "file://$scratch/repo" standin >"$scratch/$manager.log" 2>&1 ;;
		esac
		# as_readme FOLDER LINE [OPTION...]: the README's LINE run in
		# FOLDER, the manager given the root (and OPTIONs), rpm too.
		as_readme() {
			local line=$2
			line=${line/#$manager /"${run[*]@Q} ${*:3} "}
			line=${line/#rpm /"rpm --root ${root@Q} "}
			(cd "$1" && bash -c "$line") >>"$scratch/$manager.log" 2>&1
		}
		older_line=$(readme "$manager install ") || continue
		case $manager in
		dnf) unsigned_line=$older_line ;;
		zypper) unsigned_line=$(readme "zypper install --allow-unsigned-rpm ") || continue ;;
		esac
		as_readme "$scratch/old" "$unsigned_line"
		expect "$manager: the README's line for an unsigned release installs version 0.0.1" \
			test "$(rpm --root "$root" -q --qf '%{VERSION}' username 2>/dev/null)" = 0.0.1 || tail -n 5 "$scratch/$manager.log"
		# dnf checks a local package's signature where told to, as
		# hardened systems do; zypper always.
		checking=()
		[ "$manager" = zypper ] || checking=(--setopt=localpkg_gpgcheck=1)
		as_readme "$scratch/unsigned" "$older_line" "${checking[@]}"
		status=$?
		expect "$manager: the README's line refuses an unsigned package where it checks signatures" \
			bash -c '[ "$0" != 0 ] && [ "$(rpm --root "$1" -q --qf "%{VERSION}" username 2>/dev/null)" = 0.0.1 ]' "$status" "$root"
		as_readme "$scratch/signed" "$older_line" "${checking[@]}"
		expect "$manager: and a signed one before its key is imported" \
			test "$(rpm --root "$root" -q --qf '%{VERSION}' username 2>/dev/null)" = 0.0.1
		(cd "$scratch" && bash -c "${import/rpm --import /rpm --root ${root@Q} --import }") >>"$scratch/$manager.log" 2>&1
		expect "$manager: the README's import of the key puts it in rpm's database" \
			bash -c 'rpm --root "$0" -q gpg-pubkey --qf "%{VERSION}\n" 2>/dev/null | grep -qix "${1: -8}"' "$root" "$fingerprint"
		# The README's own check, which dnf makes only where told to: the
		# signed package's signature good, the unsigned one's absent.
		check=$(readme 'rpm -K ') || check=false
		for folder in signed unsigned; do
			said=$(cd "$scratch/$folder" && bash -c "${check/#rpm /rpm --root ${root@Q} }" 2>&1)
			case $folder in
			signed) expect "$manager: the README's rpm -K says the signed package's signature is good: $said" \
				grep -q ': digests signatures OK$' <<<"$said" ;;
			*) expect "$manager: and says the unsigned one has none: $said" \
				bash -c '[[ $0 == *": digests OK" ]]' "$said" ;;
			esac
		done
		as_readme "$scratch/signed" "$older_line" "${checking[@]}"
		expect "$manager: then the README's line upgrades to the signed $version, checking its signature" \
			test "$(rpm --root "$root" -qa --qf '%{NAME} %{VERSION}\n' 2>/dev/null | grep '^username ')" = "username $version" ||
			tail -n 5 "$scratch/$manager.log"
		expect "$manager: the program in /usr/bin, its manual page in section 1, its licence" \
			bash -c 'for file in "${@:1}"; do [ -e "$0$file" ] || exit 1; done' "$root" "${files[@]}"
		"${emulator[@]}" "$root/usr/bin/username" >"$scratch/printed" 2>&1
		expect "$manager: the installed program, run with the machine's C library, prints the name" \
			diff "$scratch/printed" <(getent passwd "$EUID" | cut -d: -f1)
		remove=$(grep -o "\`$manager remove username\`" "$here/../README.md" | tr -d '`' | head -n 1)
		[ -n "$remove" ] || fail "the README names no '$manager remove username'"
		as_readme "$scratch" "${remove:-false}"
		expect "$manager: the README's $manager remove username leaves nothing of it, no file and no folder" \
			bash -c '! rpm --root "$0" -q username >/dev/null 2>&1 && for file in "${@:1}"; do [ ! -e "$0$file" ] || exit 1; done' \
			"$root" "${files[@]}"
	done
	expect "nothing of the machine's changed: dnf's and zypper's logs, caches, locks, rpm's database" \
		diff "$scratch/machine.before" <(machine)
	expect "zypper's log went where it was told" test -s "$scratch/zypper.log"
	;;
tgz)
	package=$(echo "$scratch"/out/*.tar.gz)
	folder=$(basename "$package" .tar.gz)
	expect "named username-VERSION-linux-$3.tar.gz" \
		bash -c '[[ $0 =~ ^username-[0-9.]+-linux-$1$ ]]' "$folder" "$3"
	listing=$(tar -tvzf "$package" --numeric-owner --full-time)
	expect "one folder, $folder, with bin/username, share/man/man1/username.1 and LICENSE" \
		diff <(awk '{ print $NF }' <<<"$listing" | sort) - <<LIST
$folder/
$folder/LICENSE
$folder/bin/
$folder/bin/username
$folder/share/
$folder/share/man/
$folder/share/man/man1/
$folder/share/man/man1/username.1
LIST
	expect "every entry root's (0/0), dated SOURCE_DATE_EPOCH" \
		test -z "$(awk -v date="$(date -u -d "@$released" '+%Y-%m-%d %H:%M:%S')" '$2 != "0/0" || $4 " " $5 != date' \
			<<<"$(TZ=UTC tar -tvzf "$package" --numeric-owner --full-time)")"
	expect "its entries in name order" bash -c 'diff <(tar -tzf "$0") <(tar -tzf "$0" | LC_ALL=C sort)' "$package"
	# Also where the packaging's last step runs as another user, on a
	# tarball whose entries that user owns, in the order the file system
	# gives: root's all the same, in name order.
	mkdir -p "$scratch/finish/tarball"
	tar -xzf "$package" -C "$scratch/finish/tarball"
	as_user=()
	if [ "$EUID" = 0 ]; then
		as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
		chmod 711 "$scratch"
		chown -R nobody:nogroup "$scratch/finish"
	fi
	cp "$here/../cmake/package-finish.cmake" "$scratch/finish/"
	"${as_user[@]}" bash -c 'cd "$0/tarball" && tar -czf "../$1.tar.gz" --owner=nobody --group=nogroup -- "$1" &&
		env SOURCE_DATE_EPOCH="$2" cmake -DCPACK_TOPLEVEL_DIRECTORY="$0" -DCPACK_PACKAGE_FILES="$0/$1.tar.gz" \
			-P "$0/package-finish.cmake"' "$scratch/finish" "$folder" "$released" >"$scratch/finish.log" 2>&1
	finished=$?
	expect "and when the last step runs as another user than root: every entry root's, in name order" \
		bash -c '[ "$0" = 0 ] && [ -z "$(tar -tvzf "$1" --numeric-owner | awk "\$2 != \"0/0\"")" ] &&
			diff <(tar -tzf "$1") <(tar -tzf "$1" | LC_ALL=C sort)' "$finished" "$scratch/finish/$folder.tar.gz" ||
		cat "$scratch/finish.log"
	mkdir "$scratch/prefix"
	tar -xzf "$package" -C "$scratch/prefix"
	expect "LICENSE is the licence" diff "$scratch/prefix/$folder/LICENSE" "$here/../LICENSE"
	version=${folder#username-}
	version=${version%-linux-*}
	posix_checks "$scratch/prefix/$folder/bin/username" "$scratch/prefix/$folder/share/man/man1/username.1" "$3"
	# The README's lines, as a user runs them, into a home of the test's own
	# that has no ~/.local yet, as a new account's, and into one whose
	# ~/.local/bin already holds another program; uninstalled as the README
	# says, each home is as it was before.
	arch=$3
	mkdir "$scratch/user"
	cp "$package" "$scratch/user/"
	readme() { grep -m 1 "^$1" "$here/../README.md" | sed "s/VERSION/$version/g; s/ARCH/$arch/g"; }
	for line in 'tar -xzf username-VERSION-linux-ARCH' 'mkdir -p "$HOME/.local"' 'cp -R username-VERSION-linux-ARCH'; do
		[ -n "$(readme "$line")" ] || fail "the README has no line '$line'"
	done
	# The block of lines under the README's "To uninstall".
	uninstall=$(awk '/^To uninstall, remove the two files/ { found = 1 } found && /^```/ { if (inside) exit; inside = 1; next }
		inside' "$here/../README.md")
	[ -n "$uninstall" ] || fail "the README has no lines to uninstall the tarball"
	# What a home holds: each folder, and each file with its SHA-256.
	holds() { (cd "$1" && find . ! -name . -type d && find . -type f -exec sha256sum {} +) | LC_ALL=C sort; }
	while read -r home setup; do
		mkdir "$scratch/$home"
		(cd "$scratch/$home" && eval "$setup")
		holds "$scratch/$home" >"$scratch/$home.before"
		(cd "$scratch/user" && HOME=$scratch/$home bash -ec "$(readme 'tar -xzf username-VERSION-linux-ARCH')
			$(readme 'mkdir -p "$HOME/.local"')
			$(readme 'cp -R username-VERSION-linux-ARCH')")
		expect "$home: installed into ~/.local as the README says, it prints the name" \
			diff <("${emulator[@]}" "$scratch/$home/.local/bin/username") <(getent passwd "$EUID" | cut -d: -f1)
		expect "$home: and the manual page is in ~/.local/share/man/man1" \
			test -f "$scratch/$home/.local/share/man/man1/username.1"
		if [ "$home" = new-home ]; then
			# Its line for PATH, as a login shell reads it: the command is found.
			path_line=$(readme 'export PATH=')
			expect "the README's PATH line puts ~/.local/bin on PATH: $path_line" \
				bash -c '[ "$(HOME=$0 PATH=/usr/bin:/bin bash -c "$1; command -v username")" = "$0/.local/bin/username" ]' \
				"$scratch/$home" "${path_line:-false}"
		fi
		HOME=$scratch/$home bash -ec "$uninstall" >"$scratch/uninstall.log" 2>&1
		expect "$home: the README's uninstall lines succeed" test $? = 0 || cat "$scratch/uninstall.log"
		expect "$home: and leave the home as it was before the install, no folder that it made, nothing else gone" \
			diff "$scratch/$home.before" <(holds "$scratch/$home")
	done <<-'HOMES'
		new-home :
		own-bin mkdir -p .local/bin && printf '#!/bin/sh\necho own\n' >.local/bin/own && chmod 755 .local/bin/own
	HOMES
	;;
zip)
	zip=$(echo "$scratch"/out/*.zip)
	folder=$(basename "$zip" .zip)
	mkdir "$scratch/unpacked"
	cmake -E chdir "$scratch/unpacked" cmake -E tar xf "$zip"
	expect "the zip holds one folder, $folder, with username.exe, README.txt and LICENSE.txt" \
		diff <(cd "$scratch/unpacked" && find . ! -name . | sort) \
		- <<<"./$folder"$'\n'"./$folder/LICENSE.txt"$'\n'"./$folder/README.txt"$'\n'"./$folder/username.exe"
	# In name order, whatever order the build folder's file system lists
	# them in.
	expect "the zip stores its files in name order" \
		bash -c 'diff <(cmake -E tar tf "$0") <(cmake -E tar tf "$0" | LC_ALL=C sort)' "$zip"
	# Text that Notepad shows line by line: every line ends in CR LF.
	crlf() {
		[ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -tx1 | xargs)" = "0d 0a" ] &&
			! grep -q $'\\(^\\|[^\r]\\)$' "$1"
	}
	for text in README.txt LICENSE.txt; do
		expect "$text: every line ends in CR LF" crlf "$scratch/unpacked/$folder/$text"
	done
	expect "LICENSE.txt is the licence" \
		diff <(tr -d '\r' <"$scratch/unpacked/$folder/LICENSE.txt") "$here/../LICENSE"
	expect "README.txt gives the exit status and how to check the download" \
		bash -c 'text=$(tr -d "\r" <"$0")
			grep -qx "  0  The line was written." <<<"$text" &&
			grep -qx "  1  The name could not be found, and nothing was written; or standard" <<<"$text" &&
			grep -qx "  certutil -hashfile $1.zip SHA256" <<<"$text"' \
		"$scratch/unpacked/$folder/README.txt" "$folder"
	readme=$scratch/unpacked/$folder/README.txt
	expect "every file README.txt tells to check is this zip, $folder.zip" \
		bash -c '[ "$(tr -d "\r" <"$0" | grep -o "username-[^ ]*\.zip" | sort -u)" = "$1.zip" ]' "$readme" "$folder"
	expect "every installer README.txt names is this architecture's, $folder.msi" \
		bash -c '[ "$(tr -d "\r" <"$0" | grep -o "username-[^ ]*\.msi" | sort -u)" = "$1.msi" ]' "$readme" "$folder"
	# Notepad takes a file that starts with a byte order mark as UTF-8 on
	# every Windows; without one, older ones read it in the ANSI code page.
	expect "README.txt names the project's home, releases, bug reports, maintainer and contact" \
		diff <(tr -d '\r' <"$readme" | sed -n '/^THE PROJECT$/,/^LICENCE$/p' | sed -n 's/^[A-Z][a-z ]*: *//p') - <<PROJECT
$(identity homepage)
$(identity downloads "$4")
$(identity issues)
$(identity maintainer) <$(identity contact)>
PROJECT
	# The README sends its readers to the same places.
	expect "the README names the project's home, releases, bug reports, maintainer and contact" \
		bash -c 'for value in "${@:1}"; do tr "\n" " " <"$0" | grep -qF -- "$value" || exit 1; done' "$here/../README.md" \
		"$(identity homepage)" "$(identity downloads VERSION)" "$(identity issues)" "$(identity maintainer)" "$(identity contact)"
	expect "README.txt: UTF-8, with a byte order mark" \
		bash -c '[ "$(head -c 3 "$0" | od -An -tx1 | xargs)" = "ef bb bf" ] && iconv -f UTF-8 -t UTF-8 "$0" >/dev/null' "$readme"
	expect "README.txt: the 255-byte limit, arguments and variables ignored, a Path to make, uninstalling" \
		bash -c 'text=$(tr -d "\r" <"$0" | tr "\n" " ")
			[[ $text == *"name longer than 255 bytes,"* && $text == *"\"username /?\" prints the name"* &&
				$text == *"the USERNAME variable and every other environment variable are ignored"* &&
				$text == *"has no Path variable yet, choose New"* && $text == *"UNINSTALLING"* &&
				$text == *"msiexec /x username-"* ]]' "$readme"
	expect "README.txt: why the Command Prompt can show other letters, and chcp" \
		bash -c 'text=$(tr -d "\r" <"$0")
			grep -qx "LETTERS BEYOND ASCII IN THE COMMAND PROMPT" <<<"$text" &&
			grep -q "in the console.s OEM code page" <<<"$text" && grep -qx "  chcp 1251" <<<"$text"' "$readme"
	# The oldest Windows that the executable declares, by the name that the
	# documents give it.
	declared=$(x86_64-w64-mingw32-objdump -p "$scratch/unpacked/$folder/username.exe" |
		awk '$1 == "MajorSubsystemVersion" { major = $2 } $1 == "MinorSubsystemVersion" { print major "." $2 }')
	case $declared in
	5.1) oldest="Windows XP (32-bit)" ;;
	5.2) oldest="Windows Server 2003 x64 (64-bit)" ;;
	*) oldest="version $declared" ;;
	esac
	expect "README.txt and the README name the oldest Windows it declares, $oldest" \
		bash -c 'tr -d "\r" <"$0" | tr "\n" " " | grep -q "declares ${1% (*} as the oldest Windows" &&
			tr "\n" " " <"$2" | grep -q "declare .*${1//[()]/.}.* as the oldest they run on"' \
		"$readme" "$oldest" "$here/../README.md"
	"$here/pe-headers.sh" "$scratch/unpacked/$folder/username.exe" "$3" "$4"
	expect "its executable's headers" test $? = 0
	;;
esac

expect "nothing left in the home of the user running the tests ($user_home)" diff "$scratch/home.before" <(home_entries)
finish
