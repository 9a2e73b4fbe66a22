#!/usr/bin/env bash
# Edits reach a tree that is already built, without a fresh configure step:
# the table of POSIX targets and the C library's pins, then the linux
# toolchain's flags and compiler, edited after a build, are in the next
# build; in a native tree, in one of the linux preset's, and in the linux-ARCH
# tree that a native tree with the cross builds makes, as the ci tree does
# (the compiler only there: a tree's first configure step alone finds it).
# usage: reconfigure.sh SOURCE_DIR CXX_COMPILER
set -u
source=$1 compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
needs dpkg-deb sha256sum /usr/lib/apt/apt-helper
# The C library's files, from the checkout's cache as the release's steps
# take them, fetched where missing.
export USERNAME_DEB_CACHE=${USERNAME_DEB_CACHE:-$source/build/debs}

# This machine's row: a linux tree of it needs no cross compiler.
row=$("$source/scripts/posix-targets" | awk -v triplet="$("$compiler" -dumpmachine)" '$2 == triplet')
[ -n "$row" ] || { echo "no row of cmake/posix-targets is for $("$compiler" -dumpmachine)"; exit 77; }
read -r arch _ <<<"$row"

copy=$scratch/source
mkdir "$copy"
tar -C "$source" -c --exclude=./build --exclude=./.git . | tar -x -C "$copy"
native=$scratch/native linux=$scratch/linux
declare -A trees=([native]=$native [sub]=$native/linux-$arch [linux]=$linux)
# build WHAT COMMAND...: COMMAND, its output kept and shown where it fails.
build() {
	"${@:2}" >"$scratch/log" 2>&1 || { tail -n 30 "$scratch/log"; fail "$1"; finish; exit; }
}
build "the native tree, with its linux-$arch tree as the ci tree makes it" \
	cmake -S "$copy" -B "$native" -DCMAKE_BUILD_TYPE=Release -DUSERNAME_TEST_CROSS=ON
build "the linux preset's tree" \
	cmake -S "$copy" -B "$linux" --toolchain "$copy/cmake/linux.cmake" -DUSERNAME_TARGET="$arch" \
	-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
builds() {
	build "$1: the native tree" cmake --build "$native" --target username
	build "$1: its linux-$arch tree" cmake --build "$native" --target "username-linux-$arch"
	build "$1: the linux preset's tree" cmake --build "$linux" --target username
}
builds "built"

# has FILE TEXT: FILE holds TEXT.
has() { grep -qF -- "$2" "$1"; }
# edited FILE TEXT: the edit put TEXT in cmake/FILE, or the test stops.
edited() { has "$copy/cmake/$1" "$2" || { fail "the edit of cmake/$1: no $2"; finish; exit; }; }
# reaches ROUND: each row of the table for that round of edits.
reaches() {
	local round tree what file text
	while IFS='|' read -r round tree what file text; do
		[ "$round" != "$1" ] || expect "$what reaches $tree" has "${trees[$tree]}/$file" "$text"
	done <<-EOF
		table|native|the hardening column (cmake/posix-targets)|CMakeFiles/username.dir/flags.make|-fno-plt
		table|sub|the hardening column (cmake/posix-targets)|CMakeFiles/username.dir/flags.make|-fno-plt
		table|linux|the hardening column (cmake/posix-targets)|CMakeFiles/username.dir/flags.make|-fno-plt
		toolchain|sub|the compile flags (cmake/linux.cmake)|CMakeFiles/username.dir/flags.make|-DEDITED_FLAGS
		toolchain|linux|the compile flags (cmake/linux.cmake)|CMakeFiles/username.dir/flags.make|-DEDITED_FLAGS
		toolchain|sub|the link flags (cmake/linux.cmake)|CMakeFiles/username.dir/link.txt|-Wl,--no-gc-sections
		toolchain|linux|the link flags (cmake/linux.cmake)|CMakeFiles/username.dir/link.txt|-Wl,--no-gc-sections
		toolchain|sub|the compiler (cmake/linux.cmake)|CMakeFiles/username.dir/build.make|-g++-12
	EOF
}

# The table and the pins first, each alone (the toolchain's edits would
# configure the linux trees again whatever they depend on): an option in
# this row's hardening column, and the row's pins in another order.
sed -i "s/^\(${arch}[[:blank:]].*[[:blank:]]\)\(-fstack-clash-protection\)/\1-fno-plt,\2/" "$copy/cmake/posix-targets"
edited posix-targets -fno-plt,
pins=$(awk -v arch="$arch" '!/^#/ && $1 == arch { $1 = $1; print }' "$copy/cmake/libc-packages" | tac)
{ grep -v "^${arch}[[:blank:]]" "$copy/cmake/libc-packages"; echo "$pins"; } >"$scratch/pins"
cp "$scratch/pins" "$copy/cmake/libc-packages"
builds "the table and the pins edited"
reaches table
for tree in sub linux; do
	expect "the pins (cmake/libc-packages) reach $tree: its C library unpacked from them" \
		test "$(cat "${trees[$tree]}/libc/PINS")" = "$pins"
done

# Then the toolchain: an option in each of its flags, and the compiler named
# by its version, which a tree's first configure step alone finds, so that
# only the ci tree's, configured afresh, takes it.
sed -i 's/"-nostdinc /"-DEDITED_FLAGS -nostdinc /; s/ -L${libc_libraries}")$/ -L${libc_libraries} -Wl,--no-gc-sections")/
	s|^set(CMAKE_CXX_COMPILER /usr/bin/${target_triplet}-g++)$|set(CMAKE_CXX_COMPILER /usr/bin/${target_triplet}-g++-12)|' \
	"$copy/cmake/linux.cmake"
edited linux.cmake '"-DEDITED_FLAGS '
edited linux.cmake ' -Wl,--no-gc-sections")'
edited linux.cmake '-g++-12)'
builds "the toolchain edited"
reaches toolchain
finish
