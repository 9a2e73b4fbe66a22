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
cpack --config "$tree/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
	{ cat "$scratch/cpack.log"; fail cpack; finish; exit; }

case $kind in
deb)
	package=$(echo "$scratch"/out/*.deb)
	if command -v lintian >/dev/null; then
		expect "lintian finds no error and no warning" \
			lintian --fail-on error,warning --allow-root "$package"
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
	expect "the installed manual page renders without warnings" \
		bash -c 'zcat "$0" | groff -ww -mandoc -Tutf8 2>&1 >/dev/null | diff /dev/null -' "$page"
	expect "its NAME line names the program" \
		bash -c 'zcat "$0" | groff -mandoc -Tascii -P-c -P-b -P-u | grep -q "^ *username -- print the logon name"' "$page"
	;;
zip)
	zip=$(echo "$scratch"/out/*.zip)
	folder=$(basename "$zip" .zip)
	mkdir "$scratch/unpacked"
	cmake -E chdir "$scratch/unpacked" cmake -E tar xf "$zip"
	expect "the zip holds one folder, $folder, with username.exe, README.txt and LICENSE.txt" \
		diff <(cd "$scratch/unpacked" && find . ! -name . | sort) \
		- <<<"./$folder"$'\n'"./$folder/LICENSE.txt"$'\n'"./$folder/README.txt"$'\n'"./$folder/username.exe"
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
	"$here/pe-headers.sh" "$scratch/unpacked/$folder/username.exe" "$3" "$4"
	expect "its executable's headers" test $? = 0
	;;
esac

finish
