#!/usr/bin/env bash
# Makes a package from a build tree with CPack and checks it as its users get it.
# usage: packages.sh deb BUILD_TREE ARCH    the Debian package: lintian, its
#                                           control fields, then installed into a
#                                           scratch root and run (under EMULATOR,
#                                           words separated by blanks, when it is
#                                           set)
#        packages.sh zip BUILD_TREE FORMAT VERSION
#                                           a Windows zip: its files, and the
#                                           headers of the executable in it
set -u
kind=$1 tree=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$here/harness.sh"

[ "$kind" = zip ] || needs dpkg-deb
# A release's date, in a time zone far from UTC: the package's dates are
# the release's, whatever the local time.
released=1699000000
TZ=Pacific/Chatham SOURCE_DATE_EPOCH=$released \
	cpack --config "$tree/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
	{ cat "$scratch/cpack.log"; fail cpack; finish; exit; }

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
	expect "control fields: Section utils, Priority optional, Architecture $3, our Maintainer" \
		diff <(dpkg-deb -f "$package" Section Priority Architecture Maintainer) - <<FIELDS
Section: utils
Priority: optional
Architecture: $3
Maintainer: The username developers <username@users.noreply.invalid>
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
	read -ra emulator <<<"${EMULATOR:-}"
	dpkg -x "$package" "$scratch/root"
	# Depends names a C library at least as new as the newest symbol version
	# that the program needs; an older one installs, then fails to start.
	needed=$(readelf -VW "$scratch/root/usr/bin/username" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
	depends=$(dpkg-deb -f "$package" Depends)
	expect "Depends: $depends; the program needs GLIBC_$needed" \
		bash -c '[[ $0 =~ (^|, )libc6\ \(\>=\ ([^\)]+)\) ]] && dpkg --compare-versions "${BASH_REMATCH[2]}" ge "$1"' \
		"$depends" "${needed:?}"
	"${emulator[@]}" "$scratch/root/usr/bin/username" >"$scratch/printed" 2>"$scratch/errors"
	expect "the installed username exits 0" test $? = 0
	expect "and prints the name" diff "$scratch/printed" <(getent passwd "$EUID" | cut -d: -f1)
	expect "and nothing on standard error" test ! -s "$scratch/errors"
	page=$scratch/root/usr/share/man/man1/username.1.gz
	# Its text is UTF-8, which man reads through preconv (groff -k) for the
	# terminal's character set: UTF-8, Latin-1 or, with no LANG (the C
	# locale), ASCII.
	for device in utf8 latin1 ascii; do
		expect "the installed manual page renders for $device without warnings" \
			bash -c 'zcat "$0" | groff -k -Kutf-8 -ww -mandoc -T"$1" 2>&1 >/dev/null | diff /dev/null -' "$page" "$device"
	done
	expect "its NAME line names the program" \
		bash -c 'zcat "$0" | groff -k -Kutf-8 -mandoc -Tascii -P-c -P-b -P-u | grep -q "^ *username -- print the logon name"' "$page"
	version=$(dpkg-deb -f "$package" Version)
	zcat "$page" | groff -k -Kutf-8 -mandoc -Tascii -P-c -P-b -P-u >"$scratch/page"
	expect "its header is the section's, its footer username $version and a date, and no BSD anywhere" \
		bash -c '[[ $(head -n 1 "$0") =~ ^USERNAME\(1\)\ +General\ Commands\ Manual\ +USERNAME\(1\)$ ]] &&
			[[ $(tail -n 1 "$0") =~ ^username\ $1\ +[A-Z][a-z]+\ [1-9][0-9]?,\ [0-9]{4}\ +username\ $1$ ]] &&
			! grep -q BSD "$0"' "$scratch/page" "$version"
	# What the documents say of the system matches what the tests hold it to:
	# the case table's longest name that fits is 255 bytes, and this package
	# says which C library it needs.
	limits() { tr '\n' ' ' | grep -o 'longer than [0-9]* bytes' | sort -u; }
	for document in "manual page:$page" "README:$here/../README.md"; do
		expect "the ${document%%:*} says a name longer than 255 bytes is no name" \
			test "$(zcat -f "${document#*:}" | limits)" = "longer than 255 bytes"
	done
	expect "the README says the C library that Depends names ($depends)" bash -c \
		'[[ $0 =~ libc6\ \(\>=\ ([0-9.]+)\) ]] && grep -q "GNU C library ${BASH_REMATCH[1]} or later" "$1"' \
		"$depends" "$here/../README.md"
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

finish
