#!/usr/bin/env bash
# Installs, upgrades and removes a Windows installer with Wine's own msiexec,
# silently, as an administrator deploying it would, in the ready prefix
# WINEPREFIX names, and runs the command by name from a new Command Prompt.
# usage: msi.sh TREE ARCH VERSION   the installer that TREE built, for x86 or
#                                   x64, of VERSION
set -u
tree=$1 arch=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$here/harness.sh"

needs wixl msibuild faketime /usr/lib/wine/wine64
msi=$tree/username-$version-windows-$arch.msi
[ -f "$msi" ] || { echo "no $msi: the build makes it where wixl, msibuild and faketime are installed"; exit 77; }
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
case $arch in
x64) folder="C:\\Program Files\\username\\" ;;
x86) folder="C:\\Program Files (x86)\\username\\" ;;
esac
installed=${WINEPREFIX:?}/drive_c/${folder#C:\\}
installed=${installed//\\//}username.exe

# The system Path, as the registry holds it.
system_path() {
	"$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
		tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# How many of its parts are the program's folder.
parts_that_are_the_folder() {
	system_path | tr ';' '\n' | grep -cxF -- "$folder"
}
# The programs that Apps and features lists as username, with their version
# and publisher, from either registry view.
listed() {
	local view
	for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
		'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
		"$wine" reg query "$view" /s 2>/dev/null
	done | tr -d '\r' | awk '
		/^HKEY/ { if (name == "username") print name, version, publisher; name = version = publisher = "" }
		$1 == "DisplayName" { name = $3 }
		$1 == "DisplayVersion" { version = $3 }
		$1 == "Publisher" { $1 = $2 = ""; sub(/^ +/, ""); publisher = $0 }
		END { if (name == "username") print name, version, publisher }'
}

# An older version of the same program, made as the build makes it.
older=0.0.1
if [ "$older" = "$version" ] || [ "$(printf '%s\n' "$older" "$version" | sort -V | head -n 1)" != "$older" ]; then
	echo "FAIL $version is not newer than $older"
	exit 1
fi
cmake -D EXE="$tree/username.exe" -D VERSION="$older" -D ARCH="$arch" -D OUTPUT="$scratch/older.msi" \
	-P "$here/../cmake/msi.cmake" >"$scratch/older.log" 2>&1 || { cat "$scratch/older.log"; exit 1; }

# The same installer, made twice from the same program at the same time:
# nothing in it is random.
for build in 1 2; do
	SOURCE_DATE_EPOCH=1700000000 cmake -D EXE="$tree/username.exe" -D VERSION="$version" -D ARCH="$arch" \
		-D OUTPUT="$scratch/again-$build.msi" -P "$here/../cmake/msi.cmake" >/dev/null 2>&1
done
expect "made twice, the same bytes" cmp "$scratch/again-1.msi" "$scratch/again-2.msi"

before=$(system_path)
[ -n "$before" ] || { echo "FAIL the prefix has no system Path to read"; exit 1; }
[ ! -e "$installed" ] || { echo "FAIL $installed is there before any install"; exit 1; }

expect "$older: silent install succeeds" "$wine" msiexec /i "$scratch/older.msi" /qn
expect "$older: username.exe in $folder" test -f "$installed"
expect "$older: the folder once on the system Path" test "$(parts_that_are_the_folder)" = 1

expect "$version over $older: silent install succeeds" "$wine" msiexec /i "$msi" /qn
expect "$version over $older: one program listed, with its version and publisher" \
	test "$(listed)" = "username $version The username developers"
expect "$version over $older: the file is the one built" cmp -s "$installed" "$tree/username.exe"
expect "$version over $older: one username.exe in the prefix" \
	test "$(find "$WINEPREFIX/drive_c" -iname username.exe | wc -l)" = 1
expect "$version over $older: the folder once on the system Path" test "$(parts_that_are_the_folder)" = 1

# By name alone, from a Command Prompt started after the install, in a folder
# of its own (Wine's cmd takes any entry of the folder that starts with the
# name for the command).
mkdir "$scratch/home"
# (Wine's cmd gives status 0 whatever the program's, so the program's own
# status is the case table's to check.)
(cd "$scratch/home" && USER=msi-tester "$wine" cmd /c username >"$scratch/out" 2>"$scratch/err")
expect "a new cmd /c username: the name and CR LF" cmp -s "$scratch/out" <(printf 'msi-tester\r\n')
expect "a new cmd /c username: nothing on standard error" test ! -s "$scratch/err"

expect "silent uninstall succeeds" "$wine" msiexec /x "$msi" /qn
expect "uninstalled: no username.exe, no folder" test ! -e "$installed" -a ! -e "${installed%/*}"
expect "uninstalled: not listed" test -z "$(listed)"
# The value itself, not only the folder's absence. Wine's msiexec leaves the
# separator of an appended part behind, so trailing ones aside.
after=$(system_path)
expect "uninstalled: the system Path as it was ('$before', now '$after')" \
	test "${after%"${after##*[!;]}"}" = "${before%"${before##*[!;]}"}"
# The prefix as it was for the next installer tried in it: an empty part of
# Path stops Wine's cmd finding commands.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
	/t REG_EXPAND_SZ /d "$before" /f >/dev/null

finish
