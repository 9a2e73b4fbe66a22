#!/usr/bin/env bash
# Installs, upgrades and removes a Windows installer with Wine's own msiexec,
# silently, as an administrator deploying it would, in the ready prefix
# WINEPREFIX names, beside the other architecture's installer, and runs the
# command by name from a new Command Prompt.
# usage: msi.sh TREE ARCH VERSION OTHER_TREE
#   the installer that TREE built, for x86 or x64, of VERSION; OTHER_TREE
#   built the other architecture's
set -u
tree=$1 arch=$2 version=$3 other_tree=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$here/harness.sh"

needs wixl msibuild msiinfo faketime /usr/lib/wine/wine64
# Each architecture's upgrade code, fixed for ever (CONTRIBUTING gives
# them): an installer with another no longer upgrades what is installed.
# Its name in Apps and features, and its folder.
declare -A upgrade_code=([x86]='{5D3C1B0E-3F0A-4B39-9A57-1F6A0B8E2C41}' [x64]='{E94123FB-54D5-475B-928C-3753341BA0EF}')
declare -A product_name=([x86]='username (32-bit)' [x64]='username (64-bit)')
declare -A default_folder=([x86]='C:\Program Files (x86)\username\' [x64]='C:\Program Files\username\')
case $arch in x86) other=x64 ;; *) other=x86 ;; esac
msi=$tree/username-$version-windows-$arch.msi
other_msi=$other_tree/username-$version-windows-$other.msi
for file in "$msi" "$other_msi"; do
	[ -f "$file" ] || { echo "no $file: the build makes it where wixl, msibuild and faketime are installed"; exit 77; }
done
export WINEDEBUG=-all
# msiexec's status for a refused install, 1603, as a Linux process's status
# holds it: its low byte.
refused=$((1603 % 256))
wine=/usr/lib/wine/wine64
chosen='C:\Tools\user name\'

# Where a folder of the prefix's C: drive is.
unix() { local path=${1#C:\\}; echo "$WINEPREFIX/drive_c/${path//\\//}"; }
# The system Path, as the registry holds it.
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() {
	"$wine" reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# How many of its parts are FOLDER.
parts_that_are() {
	system_path | tr ';' '\n' | grep -cxF -- "$1"
}
# The programs that Apps and features lists as username, each with its
# version, publisher, whether it offers Modify, its links and contact, and
# its folder, from either registry view.
listed() {
	local view
	for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
		'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
		"$wine" reg query "$view" /s 2>/dev/null
	done | tr -d '\r' | awk '
		function entry() {
			if (name ~ /^username/)
				print name "|" version "|" publisher "|" nomodify "|" about "|" help "|" contact "|" folder
		}
		/^HKEY/ { entry(); name = version = publisher = nomodify = about = help = contact = folder = "" }
		{ value = $0; sub(/^ *[A-Za-z]+ +REG_[A-Z_]+ */, "", value) }
		$1 == "DisplayName" { name = value }
		$1 == "DisplayVersion" { version = value }
		$1 == "Publisher" { publisher = value }
		$1 == "NoModify" { nomodify = value }
		$1 == "URLInfoAbout" { about = value }
		$1 == "HelpLink" { help = value }
		$1 == "Contact" { contact = value }
		$1 == "InstallLocation" { folder = value }
		END { entry() }' | sort
}
# What Apps and features shows of ARCH at VERSION: its own name, no Modify,
# the project's links and contact (cmake/identity), and its folder
# (FOLDER, else the default).
entry() {
	echo "${product_name[$1]}|$2|$(identity maintainer)|0x1|$(identity homepage)|$(identity issues)|$(identity contact)|${3:-${default_folder[$1]}}"
}
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
# The summary, in words and times that date reads back.
summary() { LC_ALL=C.UTF-8 TZ=UTC msiinfo suminfo "$1"; }
package_code() { summary "$1" | sed -n 's/^Revision number (UUID): //p'; }
# make_installer EXE VERSION ARCH OUTPUT: an installer as the release makes it.
make_installer() {
	SOURCE_DATE_EPOCH=1700000000 cmake -D EXE="$1" -D VERSION="$2" -D ARCH="$3" -D OUTPUT="$4" \
		-P "$here/../cmake/msi.cmake" >"$scratch/make.log" 2>&1 || { cat "$scratch/make.log"; exit 1; }
}

# The installers' upgrade codes, each as fixed, and the Upgrade table's rows
# (the newer and the older versions) of its own architecture only.
for installer in "$msi" "$other_msi"; do
	[ "$installer" = "$msi" ] && a=$arch || a=$other
	expect "the $a installer's UpgradeCode is ${upgrade_code[$a]}" \
		test "$(property "$installer" UpgradeCode)" = "${upgrade_code[$a]}"
	expect "the $a installer looks for its own code only" \
		test "$(msiinfo export "$installer" Upgrade | tr -d '\r' | sed 1,3d | cut -f1 | sort -u)" = "${upgrade_code[$a]}"
done

# The program is versioned in the File table, as its version resource says,
# so that Windows' file-versioning rules replace an older one.
expect "the File table gives username.exe the version $version.0, language 1033" \
	test "$(msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' '$1 == "username.exe" { print $5, $6 }')" = "$version.0 1033"

# Being versioned, it has no hash row: Windows Installer hashes only
# unversioned files.
expect "the installer as built has no MsiFileHash row" \
	test -z "$(msiinfo export "$msi" MsiFileHash 2>/dev/null | tr -d '\r' | sed 1,3d)"

# The codes derived from a version and an architecture never change: one
# version's product code, and the component's code, which Windows
# Installer's component rules hold fixed for as long as its files are.
declare -A pinned=(
	[x86]='{91D314C9-F8CF-5A9E-810C-5A79EF82E8AD} Program={8D73F529-017A-54CB-A7BA-806133EB00FB} PathPart={B551D4E1-0417-5AA2-86D1-A0C836F0EDB7} UserPathPart={6EA07DBD-03FC-5663-B666-068BF8E035A9}'
	[x64]='{157E8A23-A37F-56D0-B352-FD91DE737088} Program={E53CBE1F-8C95-5C80-B970-B666CB10E98C} PathPart={9A024505-3552-570C-A293-63E28696BCC9} UserPathPart={E014C919-FD64-59A8-B46F-53D46026DC67}')
for a in x86 x64; do
	make_installer "$tree/username.exe" 0.0.1 "$a" "$scratch/pinned-$a.msi"
	expect "0.0.1 for $a: the ProductCode and component code as ever: ${pinned[$a]}" test \
		"$(property "$scratch/pinned-$a.msi" ProductCode) $(msiinfo export "$scratch/pinned-$a.msi" Component | tr -d '\r' |
			sed 1,3d | cut -f1,2 | tr '\t' '=' | paste -sd ' ')" = "${pinned[$a]}"
done

# An older program: this one with an older FILEVERSION and PRODUCTVERSION
# (0.0.1.0) in its fixed file information, after the signature 0xFEEF04BD
# and the structure's version.
older=0.0.1
if [ "$(printf '%s\n' "$older" "$version" | sort -V | head -n 1)" != "$older" ] || [ "$older" = "$version" ]; then
	echo "FAIL $version is not newer than $older"
	exit 1
fi
# versioned WORDS OUTPUT: this program with WORDS (printf's escapes) as its
# file and product versions.
versioned() {
	local signature
	cp "$tree/username.exe" "$2"
	signature=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$2" | head -n 1 | cut -d: -f1)
	printf "$1" | dd of="$2" bs=1 seek=$((${signature:?} + 8)) conv=notrunc status=none
}
versioned '\0\0\0\0\0\0\1\0\0\0\0\0\0\0\1\0' "$scratch/older.exe"
make_installer "$scratch/older.exe" "$older" "$arch" "$scratch/older.msi"
expect "the older installer gives its program the version $older.0" \
	test "$(msiinfo export "$scratch/older.msi" File | tr -d '\r' | awk -F '\t' '$1 == "username.exe" { print $5 }')" = "$older.0"

# The same installer, made twice from the same program at the same time:
# nothing in it is random. Then with a wixl that takes its time: the clock
# it reads stands still.
make_installer "$tree/username.exe" "$version" "$arch" "$scratch/again-1.msi"
make_installer "$tree/username.exe" "$version" "$arch" "$scratch/again-2.msi"
expect "made twice, the same bytes" cmp "$scratch/again-1.msi" "$scratch/again-2.msi"
mkdir "$scratch/slow"
printf '#!/bin/sh\nsleep 2\nexec %s "$@"\n' "$(command -v wixl)" >"$scratch/slow/wixl"
chmod +x "$scratch/slow/wixl"
PATH=$scratch/slow:$PATH make_installer "$tree/username.exe" "$version" "$arch" "$scratch/slow.msi"
expect "made by a slow wixl, the same bytes" cmp "$scratch/again-1.msi" "$scratch/slow.msi"
# Every time it stores is SOURCE_DATE_EPOCH: the summary's, and the
# cabinet's (CFFILE's date and time, MS-DOS style, after its sizes, offset
# and folder: https://learn.microsoft.com/previous-versions/bb417343(v=msdn.10)).
msiinfo extract "$scratch/slow.msi" username.cab >"$scratch/cab"
files=$(od -An -tu4 -j 16 -N 4 "$scratch/cab")
read -r day time < <(od -An -tu2 -j $((files + 10)) -N 4 "$scratch/cab")
cabinet=$(printf '%04d-%02d-%02d %02d:%02d:%02d' $((1980 + (day >> 9))) $(((day >> 5) & 15)) $((day & 31)) \
	$((time >> 11)) $(((time >> 5) & 63)) $(((time & 31) * 2)))
stored=$(summary "$scratch/slow.msi" | sed -n 's/^\(Created\|Last saved\): //p' |
	while read -r when; do LC_ALL=C.UTF-8 TZ=UTC date -d "$when" +%s; done; TZ=UTC date -d "$cabinet" +%s)
expect "every time stored is SOURCE_DATE_EPOCH (created, saved, the cabinet's file): $(echo $stored)" \
	test "$(echo $stored)" = "1700000000 1700000000 1700000000"

# A package code per package: another program, another code, though the
# version and architecture are the same.
make_installer "$scratch/older.exe" "$version" "$arch" "$scratch/other-program.msi"
expect "another program, another package code" \
	test "$(package_code "$scratch/other-program.msi")" != "$(package_code "$scratch/again-1.msi")"
expect "made twice, one package code" \
	test "$(package_code "$scratch/again-2.msi")" = "$(package_code "$scratch/again-1.msi")"

# Wine's installer replaces a file whose hash the package gives, whatever
# the versions; Windows Installer does not use hashes for versioned files.
# Without the table, Wine compares by version as Windows does.
cp "$msi" "$scratch/newer.msi"
msibuild "$scratch/newer.msi" -q "DELETE FROM MsiFileHash"

before=$(system_path)
[ -n "$before" ] || { echo "FAIL the prefix has no system Path to read"; exit 1; }
# As Windows leaves it: Wine's msiexec leaves the separator of an appended
# part behind, and Wine's cmd finds no command in a folder after an empty
# part of Path, which Windows' skips.
put_path_back() {
	local now
	now=$(system_path)
	"$wine" reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "${now%"${now##*[!;]}"}" /f >/dev/null
}
program=$(unix "${default_folder[$arch]}")username.exe
other_program=$(unix "${default_folder[$other]}")username.exe
for file in "$program" "$other_program" "$(unix "$chosen")" "$(unix 'C:\Tools\win get')"; do
	[ ! -e "$file" ] || { echo "FAIL $file is there before any install"; exit 1; }
done

# This architecture's older version, the other's newer one beside it, then
# this one upgraded, and a downgrade refused: neither touches the other.
expect "$older: silent install succeeds" "$wine" msiexec /i "$scratch/older.msi" /qn
expect "$older: its program in ${default_folder[$arch]}" cmp -s "$program" "$scratch/older.exe"
expect "$other $version beside it: silent install succeeds" "$wine" msiexec /i "$other_msi" /qn
expect "$other $version beside it: $older still there" cmp -s "$program" "$scratch/older.exe"
expect "$other $version beside it: both listed, each by its own name" \
	test "$(listed)" = "$(printf '%s\n' "$(entry "$arch" "$older")" "$(entry "$other" "$version")" | sort)"

expect "$version over $older: silent install succeeds" "$wine" msiexec /i "$scratch/newer.msi" /qn
expect "$version over $older: the program is the newer one, byte for byte" cmp -s "$program" "$tree/username.exe"
expect "$version over $older: one username.exe in its folder" \
	test "$(find "${program%/*}" -iname username.exe | wc -l)" = 1
expect "$version over $older: each listed once, with its version and publisher, no Modify" \
	test "$(listed)" = "$(printf '%s\n' "$(entry "$arch" "$version")" "$(entry "$other" "$version")" | sort)"
for a in "$arch" "$other"; do
	expect "$version over $older: ${default_folder[$a]} once on the system Path" test "$(parts_that_are "${default_folder[$a]}")" = 1
done
expect "$version over $older: the $other program still there" cmp -s "$other_program" "$other_tree/username.exe"

expect "$older over $version: refused (1603)" test "$("$wine" msiexec /i "$scratch/older.msi" /qn; echo $?)" = "$refused"
expect "$older over $version: the newer program stays" cmp -s "$program" "$tree/username.exe"
expect "$older over $version: still listed as $version" \
	test "$(listed)" = "$(printf '%s\n' "$(entry "$arch" "$version")" "$(entry "$other" "$version")" | sort)"
expect "$older over $version: ${default_folder[$arch]} still once on the system Path" \
	test "$(parts_that_are "${default_folder[$arch]}")" = 1

# By name alone, from a Command Prompt started after the install, in a folder
# of its own (Wine's cmd takes any entry of the folder that starts with the
# name for the command). This architecture's folder comes first on Path.
mkdir "$scratch/home"
# (Wine's cmd gives status 0 whatever the program's, so the program's own
# status is the case table's to check.)
(cd "$scratch/home" && USER=msi-tester "$wine" cmd /c username >"$scratch/out" 2>"$scratch/err")
expect "a new cmd /c username: the name and CR LF" cmp -s "$scratch/out" <(printf 'msi-tester\r\n')
expect "a new cmd /c username: nothing on standard error" test ! -s "$scratch/err"
# README.txt's batch line, as it stands there, with a name and with none
# (one over 255 bytes).
line=$(tr -d '\r' <"$tree/README.txt" | sed -n 's/^  \(username >nul .*\)$/\1/p')
[ -n "$line" ] || fail "README.txt has a batch line that tests the status"
long=$(printf 'n%.0s' {1..256})
for row in "msi-tester|" "$long|no name"; do
	name=${row%|*}
	(cd "$scratch/home" && USER=$name "$wine" cmd /c "$line" >"$scratch/out" 2>&1)
	expect "README.txt's '$line', with a name of ${#name} bytes: '${row#*|}'" \
		test "$(tr -d '\r' <"$scratch/out")" = "${row#*|}"
done

expect "$version: silent uninstall succeeds" "$wine" msiexec /x "$scratch/newer.msi" /qn
expect "$version uninstalled: its program and folder gone" test ! -e "$program" -a ! -e "${program%/*}"
expect "$version uninstalled: the $other one alone listed" test "$(listed)" = "$(entry "$other" "$version")"
expect "$version uninstalled: the $other program still there" cmp -s "$other_program" "$other_tree/username.exe"
expect "$version uninstalled: ${default_folder[$other]} still once on the system Path, and not ${default_folder[$arch]}" \
	test "$(parts_that_are "${default_folder[$other]}") $(parts_that_are "${default_folder[$arch]}")" = "1 0"
put_path_back

# Into the other architecture's folder, however it is written: refused, for
# one program would stand for both, and removing either would take it and
# its Path part from the other. Every spelling that Windows takes for the
# same folder: as given, with a '.' and a '..' part, by its short name (as
# Wine's cmd gives it), with '/', in capitals without its last backslash.
# And a folder that holds a username.exe the installer did not put there.
shared=${default_folder[$other]}
printf '@for %%%%I in ("%s") do @echo %%%%~sI\r\n' "${shared%\\}" >"$(unix 'C:\')short-name.bat"
short=$("$wine" cmd /c 'C:\short-name.bat' | tr -d '\r')
rm "$(unix 'C:\')short-name.bat"
[ -n "$short" ] && [ "$short" != "${shared%\\}" ] || fail "Wine's cmd gives '${shared%\\}' a short name"
stray='C:\Tools\stray\'
mkdir -p "$(unix "$stray")"
echo 'not this installer'"'"'s' >"$(unix "$stray")username.exe"
for folder in "$shared" "${shared}.\\" "${shared}..\\username\\" "$short\\" "${shared//\\//}" \
	"$(tr '[:lower:]' '[:upper:]' <<<"${shared%\\}")" "$stray"; do
	expect "$older into '$folder': refused (1603)" \
		test "$("$wine" msiexec /i "$scratch/older.msi" /qn "INSTALLDIR=$folder" /l*v 'C:\refused.log'; echo $?)" = "$refused"
	# Its reason where an administrator looks for it, the log.
	expect "$older into '$folder' refused: the log says why" \
		grep -qF "holds username for the other architecture, or a username.exe that this installer did not put there" \
		<(tr -d '\0' <"$(unix 'C:\')refused.log")
	rm -f "$(unix 'C:\')refused.log"
	expect "$older into '$folder' refused: the $other program and the stray file untouched, and the $other alone listed" \
		test "$(cmp -s "$other_program" "$other_tree/username.exe" && grep -qx 'not this installer.s' "$(unix "$stray")username.exe" &&
			listed)" = "$(entry "$other" "$version")"
done
expect "$older into the $other program's folder refused: ${default_folder[$other]} once on the system Path" \
	test "$(parts_that_are "${default_folder[$other]}")" = 1
rm -r "$(unix "$stray")"

# An administrator's own part of Path, there before the install, as the
# installer writes it or as Windows' own parts are written, without the
# last backslash (INSTALLDIR given so): an install into that folder and an
# upgrade add nothing, and the uninstall leaves it.
# And the default folder so written, installed with an interface (/qr), whose
# own pass resolves INSTALLDIR before the install proper runs, as a
# double-click does. The part last, or first, where the raw value of the
# expandable Path puts '#%' before it, the default folder there with its
# last backslash. Wine's AppSearch reads the value expanded, without that
# '#%': for those rows, copies of the installers put it back, reading the
# system Path as Windows does (see CONTRIBUTING).
for name in older newer; do
	cp "$scratch/$name.msi" "$scratch/$name-expandable.msi"
	msibuild "$scratch/$name-expandable.msi" -q "UPDATE CustomAction SET Target = '#%[SYSTEMPATH]' WHERE Action = 'PathValueMachine'"
done
for row in 'C:\Tools\own\|/qn|last' 'C:\Tools\bare|/qn|last' "${default_folder[$arch]%\\}|/qr|last" \
	'C:\Tools\own\|/qn|first' 'C:\Tools\bare|/qn|first' "${default_folder[$arch]}|/qr|first"; do
	IFS='|' read -r own interface place <<<"$row"
	options=("$interface")
	[ "$interface" = /qr ] || options+=("INSTALLDIR=$own")
	without_own=$(system_path)
	case $place in
	last) "$wine" reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$without_own;$own" /f >/dev/null
		read_as= ;;
	first) "$wine" reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$own;$without_own" /f >/dev/null
		read_as=-expandable ;;
	esac
	with_own=$(system_path)
	"$wine" msiexec /i "$scratch/older$read_as.msi" "${options[@]}"
	expect "$older into '$own' ($interface), already on Path ($place): install succeeds, adding nothing to Path" \
		test "$?" = 0 -a "$(system_path)" = "$with_own"
	"$wine" msiexec /i "$scratch/newer$read_as.msi" /qn
	expect "$version over it: silent install succeeds, adding nothing to Path" \
		test "$?" = 0 -a "$(system_path)" = "$with_own"
	expect "$version uninstalled: succeeds" "$wine" msiexec /x "$scratch/newer$read_as.msi" /qn
	after=$(system_path)
	expect "$version uninstalled: its program gone, the administrator's '$own' stays, the system Path as before the install ('$with_own', now '$after')" \
		test ! -e "$(unix "${own%\\}\\")username.exe" -a "$after" = "$with_own"
	"$wine" reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$without_own" /f >/dev/null
	rm -rf "$(unix "${own%\\}\\")"
done

# README.txt's lines for administrators, run as they stand, from the
# installer's folder: a silent install with a log, the check that this
# version is installed, a repair and an uninstall by the product code.
# Its codes are the installer's.
readme_line() { tr -d '\r' <"$tree/README.txt" | sed -n "s|^  \($1\)\$|\1|p" | head -n 1; }
product=$(property "$msi" ProductCode)
expect "README.txt gives the installer's ProductCode $product and UpgradeCode ${upgrade_code[$arch]}" \
	test "$(tr -d '\r' <"$tree/README.txt" | sed -n 's/^  \(ProductCode\|UpgradeCode\)  \({[-0-9A-F]*}\) .*/\2/p' | paste -sd ' ')" = \
	"$product ${upgrade_code[$arch]}"
# Either context from one package (ALLUSERS=2), per machine unless asked
# (no MSIINSTALLPERUSER of its own), and elevation may be needed (the
# summary's Word Count without bit 3): so Windows asks for it per machine.
expect "the installer installs per machine, or per user when asked: ALLUSERS=2, no MSIINSTALLPERUSER, elevation not ruled out" \
	test "$(property "$msi" ALLUSERS)|$(property "$msi" MSIINSTALLPERUSER)|$(($(summary "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p') & 8))" = "2||0"
# A dual-purpose package writes HKLM only through HKMU (-1): no row names it
# (root 2), as ICE105 wants.
expect "no Registry row of the installer names HKLM itself" \
	test -z "$(msiinfo export "$msi" Registry | tr -d '\r' | sed 1,3d | awk -F '\t' '$2 == 2')"
expect "the README gives the $arch UpgradeCode" grep -qF -- "\`${upgrade_code[$arch]}\` ($arch)" "$here/../README.md"
# The README's lines are README.txt's, for any version (x64's, as it shows).
if [ "$arch" = x64 ]; then
	for line in 'msiexec /i [^ ]* /qn /l\*v install\.log' 'msiexec /i [^ ]* /qn MSIINSTALLPERUSER=1' "reg query [^ ]*$product /reg:64" \
		'msiexec /i [^ ]* /qn REINSTALL=ALL REINSTALLMODE=omus' "msiexec /x $product /qn"; do
		general=$(readme_line "$line" | sed "s/$version/VERSION/g; s/$product/{PRODUCTCODE}/g")
		expect "the README has README.txt's line '$general'" grep -qxF -- "$general" "$here/../README.md"
	done
fi
mkdir "$scratch/deploy"
cp "$msi" "$scratch/deploy/"
# deploy PATTERN: README.txt's line that PATTERN matches, run; its status.
deploy() {
	local line words
	line=$(readme_line "$1")
	[ -n "$line" ] || { fail "README.txt has a line '$1'"; return 2; }
	read -ra words <<<"$line"
	(cd "$scratch/deploy" && "$wine" "${words[@]}" >/dev/null 2>&1)
}
deploy 'msiexec /i [^ ]* /qn /l\*v install\.log'
expect "README.txt's silent install with a log: succeeds (0), and writes the log" \
	test "$?" = 0 -a -s "$scratch/deploy/install.log"
deploy "reg query [^ ]*$product /reg:[0-9]*"
expect "README.txt's check: this version installed (0)" test "$?" = 0
rm "$program"
deploy 'msiexec /i [^ ]* /qn REINSTALL=ALL REINSTALLMODE=omus'
expect "README.txt's repair: succeeds (0), and puts the program back" test "$?" = 0 -a -f "$program"
deploy "msiexec /x $product /qn"
expect "README.txt's uninstall by the product code: succeeds (0), the program gone, the $other alone listed" \
	test "$?" = 0 -a ! -e "$program" -a "$(listed)" = "$(entry "$other" "$version")"
deploy "reg query [^ ]*$product /reg:[0-9]*"
expect "README.txt's check: this version no longer installed (not 0)" test "$?" != 0
put_path_back

# A folder chosen at install, with a space in its name, found again by the
# upgrade, a repair and the uninstall, none of them told it.
expect "$older into '$chosen': silent install succeeds" \
	"$wine" msiexec /i "$scratch/older.msi" /qn "INSTALLDIR=$chosen"
expect "$older into '$chosen': its program there, nothing in ${default_folder[$arch]}" \
	test -f "$(unix "$chosen")username.exe" -a ! -e "${program%/*}"
expect "$version over it, not told the folder: silent install succeeds" \
	"$wine" msiexec /i "$scratch/newer.msi" /qn
expect "$version over it, not told the folder: the newer program in '$chosen'" \
	cmp -s "$(unix "$chosen")username.exe" "$tree/username.exe"
expect "$version over it: nothing in ${default_folder[$arch]}" test ! -e "${program%/*}"
expect "$version over it: '$chosen' once on the system Path" test "$(parts_that_are "$chosen")" = 1
expect "$version over it: listed with '$chosen' as its folder" \
	test "$(listed)" = "$(printf '%s\n' "$(entry "$arch" "$version" "$chosen")" "$(entry "$other" "$version")" | sort)"
rm -f "$(unix "$chosen")username.exe"
# (Wine's msiexec takes the package that /f names for a product code, so
# the repair is asked for through the property that /f sets.)
expect "repaired, not told the folder: succeeds" \
	"$wine" msiexec /i "$scratch/newer.msi" /qn REINSTALL=ALL REINSTALLMODE=omus
expect "repaired: the program back in '$chosen'" cmp -s "$(unix "$chosen")username.exe" "$tree/username.exe"
expect "uninstalled, not told the folder: succeeds" "$wine" msiexec /x "$scratch/newer.msi" /qn
expect "uninstalled: '$chosen' gone, and off the system Path" \
	test ! -e "$(unix "$chosen")" -a "$(parts_that_are "$chosen")" = 0

# winget install --location, as winget runs an MSI: its switches for a
# silent install, then the release's installer manifest's InstallLocation
# with <INSTALLPATH> the folder given (winget's own default, TARGETDIR,
# where the manifest gives none), on one command line, which a batch file
# hands on as it is; then winget's uninstall, by the product code.
mkdir "$scratch/winget"
cp "$msi" "$other_msi" "$scratch/winget/"
for a in x86 x64; do : >"$scratch/winget/username-$version-windows-$a.zip"; done
sed 's|https://username\.invalid/|https://username.example/|' "$here/../cmake/identity" >"$scratch/winget.identity"
SOURCE_DATE_EPOCH=1700000000 "$here/../scripts/release/manifests" "$scratch/winget" "$scratch/winget.identity" >/dev/null
switch=$(sed -n "s/^  InstallLocation: '\(.*\)'$/\1/p" "$scratch/winget/$(identity winget).installer.yaml")
[ -n "$switch" ] || switch='TARGETDIR="<INSTALLPATH>"'
location='C:\Tools\win get'
package=$(realpath -- "$msi")
printf '@msiexec /i "Z:%s" /quiet /norestart %s\r\n' "${package//\//\\}" "${switch//<INSTALLPATH>/$location}" >"$scratch/winget/install.cmd"
(cd "$scratch/winget" && "$wine" cmd /c install.cmd >/dev/null 2>&1)
expect "winget --location '$location' ($switch): the program there, nothing in ${default_folder[$arch]}" \
	test "$(cmp -s "$(unix "$location")/username.exe" "$tree/username.exe" && echo there)" = there -a ! -e "${program%/*}"
expect "winget --location: listed with '$location\\' as its folder, once on the system Path" \
	test "$(listed)|$(parts_that_are "$location\\")" = \
	"$(printf '%s\n' "$(entry "$arch" "$version" "$location\\")" "$(entry "$other" "$version")" | sort)|1"
expect "winget's uninstall, by the product code: succeeds" "$wine" msiexec /x "$product" /quiet /norestart
expect "winget's uninstall: '$location' gone, and off the system Path" \
	test ! -e "$(unix "$location")" -a "$(parts_that_are "$location\\")" = 0 -a "$(listed)" = "$(entry "$other" "$version")"
put_path_back

# Per user, without administrator rights (MSIINSTALLPERUSER=1): into the
# user's own programs folder, onto the user's Path, registered for the user
# alone; upgraded, a downgrade refused, repaired and uninstalled there, while
# a per-machine install of this architecture comes and goes beside it,
# neither touching the other. Wine needs stand-ins (see CONTRIBUTING): it
# leaves ALLUSERS at the package's 2 where Windows resolves it to empty,
# for this request and for every later operation on the product, so the
# request says ALLUSERS= too, and the copy of the package that Wine keeps
# for a per-user product, from which it removes the product, loses its
# ALLUSERS; and its upgrade search looks in both contexts, where Windows'
# looks in the installing one only, so the other context's products of
# this architecture are taken off Wine's list of the upgrade code while an
# install runs.
user_folder="$("$wine" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')\\Programs\\username\\"
user_program=$(unix "$user_folder")username.exe
user_environment='HKCU\Environment'
user_path() {
	"$wine" reg query "$user_environment" /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
user_parts_that_are() { user_path | tr ';' '\n' | grep -cxF -- "$1"; }
# Windows Installer's packed form of a code: each of the first three groups
# reversed, then each byte's two digits swapped.
packed() {
	tr -d '{}-' <<<"$1" | awk '{
		out = ""
		for (i = 8; i >= 1; i--) out = out substr($0, i, 1)
		for (i = 12; i >= 9; i--) out = out substr($0, i, 1)
		for (i = 16; i >= 13; i--) out = out substr($0, i, 1)
		for (i = 17; i <= 32; i += 2) out = out substr($0, i + 1, 1) substr($0, i, 1)
		print out }'
}
registered_in() {
	case $1 in
	machine) "$wine" reg query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$2")" >/dev/null 2>&1 ;;
	user) "$wine" reg query "HKCU\\Software\\Microsoft\\Installer\\Products\\$(packed "$2")" >/dev/null 2>&1 ;;
	esac
}
# in_context machine|user COMMAND...: COMMAND, with the other context's
# products of this architecture off Wine's list of its upgrade code.
upgrade_key=$(packed "${upgrade_code[$arch]}")
in_context() {
	local context=$1 own shared="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\$upgrade_key" hidden status code
	shift
	case $context in
	user) own="HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$upgrade_key" ;;
	machine) own="HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\$upgrade_key" ;;
	esac
	hidden=$("$wine" reg query "$own" 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" { print $1 }')
	for code in $hidden; do "$wine" reg delete "$shared" /v "$code" /f >/dev/null 2>&1; done
	"$@"
	status=$?
	for code in $hidden; do "$wine" reg add "$shared" /v "$code" /t REG_SZ /f >/dev/null; done
	return "$status"
}
resolved_per_user() {
	"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData' /s 2>/dev/null | tr -d '\r' |
		awk '/^HKEY/ { machine = index($0, "\\S-1-5-18\\") > 0 } !machine && $1 == "LocalPackage" { print $3 }' |
		while read -r cached; do
			msibuild "$(unix "$cached")" -q "DELETE FROM Property WHERE Property = 'ALLUSERS'" || return 1
		done
}
# per_user_run COMMAND...: COMMAND, asking for the user's context as
# Windows resolves it.
per_user_run() {
	local status
	in_context user "$@" ALLUSERS=
	status=$?
	resolved_per_user || fail "the copies of the per-user products' packages lose their ALLUSERS"
	return "$status"
}
per_user() { per_user_run "$wine" msiexec "$@" MSIINSTALLPERUSER=1; }
per_machine() { in_context machine "$wine" msiexec "$@"; }
# A third version, between the two, for the per-machine install.
middle=0.5.0
versioned '\5\0\0\0\0\0\0\0\5\0\0\0\0\0\0\0' "$scratch/middle.exe"
make_installer "$scratch/middle.exe" "$middle" "$arch" "$scratch/middle.msi"
middle_product=$(property "$scratch/middle.msi" ProductCode)
older_product=$(property "$scratch/older.msi" ProductCode)
[ ! -e "$user_program" ] || fail "$user_program is there before any install"
user_path_before=$(user_path)
system_path_before=$(system_path)
# The per-user records, where each architecture has its own key.
user_records() { "$wine" reg query "HKCU\\Software\\username\\$arch" 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" { print $1 "=" $3 }' | paste -sd ' '; }
machine_view=/reg:$([ "$arch" = x86 ] && echo 32 || echo 64)

expect "$older per user: silent install succeeds" per_user /i "$scratch/older.msi" /qn
expect "$older per user: its program in $user_folder, nothing in ${default_folder[$arch]}" \
	test "$(cmp -s "$user_program" "$scratch/older.exe" && echo same)" = same -a ! -e "$program"
expect "$older per user: registered for the user, not for the machine" \
	test "$(registered_in user "$older_product" && echo user) $(registered_in machine "$older_product" || echo not-machine)" = "user not-machine"
expect "$older per user: Apps and features' entry for the user, with its version and folder" \
	test "$("$wine" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData" /s 2>/dev/null | tr -d '\r' |
		awk -v key="Products\\\\$(packed "$older_product")\\\\InstallProperties" '
			/^HKEY/ { inside = index($0, key) > 0 }
			inside && $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
			inside && $1 == "DisplayVersion" { version = $3 }
			inside && $1 == "InstallLocation" { sub(/^ *InstallLocation +REG_SZ +/, ""); folder = $0 }
			END { print name "|" version "|" folder }')" = "${product_name[$arch]}|$older|$user_folder"
expect "$older per user: $user_folder once on the user's Path, the system Path as it was" \
	test "$(user_parts_that_are "$user_folder")|$(system_path)" = "1|$system_path_before"
expect "$older per user: its records under the user's key for $arch, none for the machine" \
	test "$(user_records)|$("$wine" reg query 'HKLM\Software\username' "$machine_view" /v InstallDir 2>/dev/null | grep -c InstallDir)" = \
	"InstallDir=$user_folder PathPart=$user_folder|0"

# README.txt's per-user line, as it stands, from the installer's folder.
user_line=$(readme_line 'msiexec /i [^ ]* /qn MSIINSTALLPERUSER=1')
[ -n "$user_line" ] || fail "README.txt has a per-user install line"
read -ra words <<<"$user_line"
(cd "$scratch/deploy" && per_user_run "$wine" "${words[@]}" >/dev/null 2>&1)
expect "README.txt's per-user line: $version over the per-user $older succeeds (0)" test "$?" = 0
expect "$version per user over $older: the newer program in $user_folder" cmp -s "$user_program" "$tree/username.exe"
expect "$version per user over $older: $older no longer registered, $version for the user" \
	test "$(registered_in user "$older_product" || { registered_in user "$product" && echo so; })" = so
expect "$version per user over $older: $user_folder once on the user's Path ('$(user_path)'), the system Path as it was" \
	test "$(user_parts_that_are "$user_folder")|$(system_path)" = "1|$system_path_before"
expect "$older per user over $version: refused (1603)" \
	test "$(per_user /i "$scratch/older.msi" /qn; echo $?)" = "$refused"
expect "$older per user over $version: the newer program stays" cmp -s "$user_program" "$tree/username.exe"
# Per machine beside it, after its upgrade: Wine registers every component
# of a product, the per-user Path part's too for a per-machine product, and
# then loses the per-user part of Path at a per-user upgrade (see
# CONTRIBUTING).
expect "$middle per machine beside it: silent install succeeds" per_machine /i "$scratch/middle.msi" /qn
expect "$middle per machine beside it: its program in ${default_folder[$arch]}, the per-user $version untouched" \
	test "$(cmp -s "$program" "$scratch/middle.exe" && cmp -s "$user_program" "$tree/username.exe" && echo both)" = both
expect "$middle per machine beside it: registered for the machine; the per-user $version still for the user" \
	test "$(registered_in machine "$middle_product" && registered_in user "$product" && echo both)" = both
expect "$middle per machine beside it: ${default_folder[$arch]} on the system Path, $user_folder still once on the user's" \
	test "$(parts_that_are "${default_folder[$arch]}") $(user_parts_that_are "$user_folder")" = "1 1"

expect "$middle per machine uninstalled: succeeds" per_machine /x "$scratch/middle.msi" /qn
expect "$middle per machine uninstalled: its program gone, the per-user $version untouched and on the user's Path" \
	test "$([ ! -e "$program" ] && cmp -s "$user_program" "$tree/username.exe" && user_parts_that_are "$user_folder")" = 1
put_path_back

expect "$other: silent uninstall succeeds" "$wine" msiexec /x "$other_msi" /qn
put_path_back
# Found on the user's Path, now that no other username is installed: cmd
# searches the system Path first, and one there (the other architecture's,
# a 32-bit one that the kernel may refuse) would answer in its place. So
# the test asks cmd which file its Path search finds, as well as what runs.
printf '@for %%%%I in (username.exe) do @echo %%%%~$PATH:I\r\n' >"$(unix 'C:\')which.bat"
(cd "$scratch/home" && "$wine" cmd /c 'C:\which.bat' >"$scratch/which" 2>&1)
rm "$(unix 'C:\')which.bat"
expect "a new cmd, its Path search: ${user_folder}username.exe ('$(tr -d '\r' <"$scratch/which")')" \
	test "$(tr -d '\r' <"$scratch/which")" = "${user_folder}username.exe"
(cd "$scratch/home" && USER=msi-tester "$wine" cmd /c username >"$scratch/out" 2>"$scratch/err")
expect "a new cmd /c username, found on the user's Path: the name and CR LF" cmp -s "$scratch/out" <(printf 'msi-tester\r\n')
# The other architecture, per user, into the same default folder: refused
# (once it is no longer installed per machine, for a version installed in
# one context is not installed again in the other).
expect "$other per user into $user_folder, where the $arch program is: refused (1603)" \
	test "$("$wine" msiexec /i "$other_msi" /qn MSIINSTALLPERUSER=1 ALLUSERS= /l*v 'C:\refused.log'; echo $?)" = "$refused"
expect "$other per user refused: the log says why, the $arch program untouched" \
	test "$(grep -cF "holds username for the other architecture" <(tr -d '\0' <"$(unix 'C:\')refused.log"))|$(cmp -s "$user_program" "$tree/username.exe" && echo same)" = "1|same"
rm -f "$(unix 'C:\')refused.log"

# README.txt's repair and uninstall by product code, per user.
rm "$user_program"
read -ra words <<<"$(readme_line 'msiexec /i [^ ]* /qn REINSTALL=ALL REINSTALLMODE=omus')"
(cd "$scratch/deploy" && "$wine" "${words[@]}" ALLUSERS= >/dev/null 2>&1)
expect "repaired per user: succeeds (0), and puts the program back in $user_folder" test "$?" = 0 -a -f "$user_program"
read -ra words <<<"$(readme_line "msiexec /x $product /qn")"
"$wine" "${words[@]}"
expect "README.txt's uninstall by product code, per user: succeeds (0)" test "$?" = 0
expect "uninstalled per user: its program and folder gone, not registered, no records" \
	test "$([ ! -e "${user_program%/*}" ] && ! registered_in user "$product" && echo gone)|$(user_records)" = "gone|"
expect "uninstalled per user: the user's Path as before the first install ('$user_path_before', now '$(user_path)')" \
	test "$(user_path)" = "$user_path_before"
# A folder chosen per user, found again by the upgrade and the uninstall.
mine='C:\Tools\mine\'
expect "$older per user into '$mine': silent install succeeds" per_user /i "$scratch/older.msi" /qn "INSTALLDIR=$mine"
expect "$version per user over it, not told the folder: succeeds" per_user /i "$scratch/newer.msi" /qn
expect "$version per user over it: the newer program in '$mine', once on the user's Path, nothing in $user_folder" \
	test "$(cmp -s "$(unix "$mine")username.exe" "$tree/username.exe" && user_parts_that_are "$mine")" = 1 -a ! -e "${user_program%/*}"
expect "uninstalled per user, not told the folder: succeeds" per_user_run "$wine" msiexec /x "$scratch/newer.msi" /qn
expect "uninstalled per user: '$mine' gone, the user's Path as before" \
	test ! -e "$(unix "$mine")" -a "$(user_path)" = "$user_path_before"

expect "all uninstalled: none listed" test -z "$(listed)"
# The value itself, not only the folders' absence, trailing separators aside.
after=$(system_path)
expect "all uninstalled: the system Path as it was ('$before', now '$after')" \
	test "${after%"${after##*[!;]}"}" = "${before%"${before##*[!;]}"}"
# The prefix as it was for the next installer tried in it.
put_path_back

finish
