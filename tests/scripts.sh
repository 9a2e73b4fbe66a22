#!/usr/bin/env bash
# Checks the scripts that the test command stands on, each against stand-ins,
# so that nothing on the machine changes.
# usage: scripts.sh GROUP [KIND]   GROUP: install-packages, ci-skips, harness, test, bench,
#                                 build-line, test-in-root,
#                                 with-i386 [KIND], machine-entry STATE,
#                                 as-namespace-root,
#                                 pe-headers EXECUTABLE FORMAT VERSION, spawn,
#                                 sysroot
set -u
group=$1
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(dirname "$here")/scripts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$here/harness.sh"

# stand_in NAME SCRIPT: an executable NAME on the scratch PATH.
mkdir "$scratch/bin"
stand_in() { printf '#!/bin/sh\n%s\n' "$2" >"$scratch/bin/$1"; chmod +x "$scratch/bin/$1"; }
# The script under test, beside an as-root that logs what it would run as root
# and runs only tee (into scratch files).
copy() {
	mkdir -p "$scratch/scripts"
	cp "$scripts/$1" "$scratch/scripts/"
	printf '#!/bin/sh\necho "$*" >>"%s"\n[ "$1" != tee ] || exec "$@"\n' "$scratch/as-root.log" \
		>"$scratch/scripts/as-root"
	chmod +x "$scratch/scripts/as-root"
	: >"$scratch/as-root.log"
}

# Packages count as installed only in the architecture asked for, or all.
group_install-packages() {
	copy install-packages
	stand_in dpkg 'case $1 in --print-architecture) echo amd64 ;; esac'
	# Answers from the scratch file installed, lines "PACKAGE ARCH STATUS".
	stand_in dpkg-query "grep \"^\$3 \" '$scratch/installed' | cut -d' ' -f2-; true"
	local installed request wanted
	while IFS='|' read -r installed request wanted; do
		echo "$installed" >"$scratch/installed"
		: >"$scratch/as-root.log"
		PATH=$scratch/bin:$PATH "$scratch/scripts/install-packages" "$request" >/dev/null 2>&1
		expect "$request, with $installed installed: ${wanted:-nothing} installed" \
			diff <(sed -n 's/^dpkg //p; s/^env .*apt-get install -y --no-install-recommends //p' \
				"$scratch/as-root.log") <(tr ',' '\n' <<<"$wanted" | sed '/^$/d')
		# Nothing to install: nothing run as root, not even apt-get update.
		[ -n "$wanted" ] || expect "and nothing run as root" test ! -s "$scratch/as-root.log"
	done <<'TABLE'
libuid-wrapper amd64 ii|libuid-wrapper|
libuid-wrapper arm64 ii|libuid-wrapper|libuid-wrapper:amd64
libuid-wrapper amd64 rc|libuid-wrapper|libuid-wrapper:amd64
cmake-data all ii|cmake-data|
wine32 amd64 ii|wine32:i386|--add-architecture i386,wine32:i386
TABLE
}

# Every test that did not run is named, with what it said; no other.
group_ci-skips() {
	cat >"$scratch/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="x" tests="4" failures="0" disabled="1" skipped="2">
	<testcase name="ran" classname="ran" time="1" status="run">
		<system-out>ok   fine
1 passed, 0 failed, 0 skipped
</system-out>
	</testcase>
	<testcase name="no-tool" classname="no-tool" time="1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>ok   fine
skip strace check: strace is not installed
1 passed, 0 failed, 1 skipped
</system-out>
	</testcase>
	<testcase name="off" classname="off" time="0" status="disabled">
		<skipped message="Disabled"/>
	</testcase>
</testsuite>
XML
	expect "the skipped and the disabled test, with the skip's reason" \
		diff <("$scripts/ci-skips" "$scratch/junit.xml") - <<'OUT'
no-tool: skip strace check: strace is not installed
off:
OUT
}

# finish: a failure wins over a skip, and a test that checked nothing fails.
group_harness() {
	local checks wanted
	while IFS='|' read -r checks wanted; do
		bash -c '. "$0"; '"$checks"'; finish' "$here/harness.sh" >/dev/null
		expect "finish after [${checks:-no check}]: status $wanted" test $? = "$wanted"
	done <<'TABLE'
pass a|0
pass a; skip b why|77
skip a why; skip b why|77
skip a why; fail b; pass c|1
fail a; skip b why|1
:|1
TABLE
	# What a skip says reaches the log even from a redirected command.
	bash -c '. "$0"; skip x "the reason" >/dev/null 2>&1; finish' "$here/harness.sh" >"$scratch/log"
	expect "a skip inside a redirection is reported with its reason" grep -qx 'skip x: the reason' "$scratch/log"
	# A missing tool skips the whole test and names the tool.
	local said
	said=$(bash -c '. "$0"; needs sh no-such-tool; echo went on' "$here/harness.sh" 2>&1)
	expect "needs a missing tool: status 77, saying which" test $? = 77 -a "$said" = "no-such-tool is not installed"
	# A host that needs no tool to set up, so that only the group can fail.
	"$here/blackbox.sh" wine64 /bin/true nmes >/dev/null 2>&1
	expect "blackbox.sh with a mistyped group: an error, not a pass or a skip" test $? = 2
}

# The test command: under CI=true a skipped test fails it, named with its
# reason, and otherwise not; its private TMPDIR is gone when it ends. Against
# stand-ins for what it installs, fetches and runs.
group_test() {
	local tree=$scratch/tree
	mkdir -p "$tree/scripts" "$tree/cmake" "$scratch/tmp"
	cp "$scripts/test" "$scripts/ci-skips" "$scripts/posix-targets" "$tree/scripts/"
	cp "$scripts/../cmake/posix-targets" "$tree/cmake/"
	printf '#!/bin/sh\n' >"$tree/scripts/install-packages"
	chmod +x "$tree/scripts/install-packages"
	# CTest's report of a run with one test skipped; and the TMPDIR it ran in.
	stand_in cmake "echo \"\$TMPDIR\" >'$scratch/tmpdir'; : >\"\$TMPDIR/left\"
mkdir -p build/ci && cat >build/ci/junit.xml <<'XML'
<testsuite>
	<testcase name=\"posix.output\" status=\"notrun\">
		<system-out>skip output closed: strace is not installed
</system-out>
	</testcase>
</testsuite>
XML"
	local ci said status
	for ci in true '' false 0; do
		said=$(cd "$tree" && CI=$ci TMPDIR=$scratch/tmp PATH=$scratch/bin:$PATH scripts/test 2>&1)
		status=$?
		if [ "$ci" = true ]; then
			expect "CI=true, a test skipped: status 1, naming it and its reason" \
				bash -c '[ "$0" = 1 ] && grep -qx "posix.output: skip output closed: strace is not installed" <<<"$1"' \
				"$status" "$said"
		else
			expect "CI='$ci', not CI: a test skipped: status 0" test "$status" = 0
		fi
		expect "and its TMPDIR is gone" bash -c '[ -n "$0" ] && [ ! -e "$0" ]' "$(cat "$scratch/tmpdir")"
	done
}

# The README's build-and-run line, as it stands, in a copy of the project: it
# installs what the build needs where it is missing, and nothing that is
# there (so nothing as root), then builds and prints the name.
group_build-line() {
	local line
	line=$(awk '$0 == "## Build and run" { found = 1; next }
		found && /^```/ { if (inside) exit; inside = 1; next }
		inside { print; exit }' "$scripts/../README.md")
	[ -n "$line" ] || { fail "the README has a build-and-run line"; return; }
	local tree=$scratch/tree name
	mkdir "$tree"
	tar -C "$scripts/.." --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
	printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/as-root.log" >"$tree/scripts/as-root"
	name=$(getent passwd "$(id -u)" | cut -d: -f1)
	# What dpkg-query finds: only the packages that the row has.
	stand_in dpkg-query "case \" \$(cat '$scratch/installed') \" in *\" \$3 \"*) echo '$(dpkg --print-architecture) ii' ;; esac"
	local installed wanted said
	while IFS='|' read -r installed wanted; do
		echo "$installed" >"$scratch/installed"
		: >"$scratch/as-root.log"
		# The build's own lines first; the name last.
		said=$(cd "$tree" && PATH=$scratch/bin:$PATH bash -c "$line" 2>/dev/null | tail -n 1)
		expect "with ${installed:-nothing} installed: ${wanted:-nothing} installed, and it prints the name" \
			test "$said|$(sed -n 's/^env .*apt-get install -y --no-install-recommends //p' "$scratch/as-root.log")" = "$name|$wanted"
		[ -n "$wanted" ] || expect "and nothing run as root" test ! -s "$scratch/as-root.log"
	done <<TABLE
cmake g++ make|
g++ make|cmake:$(dpkg --print-architecture)
|cmake:$(dpkg --print-architecture) g++:$(dpkg --print-architecture) make:$(dpkg --print-architecture)
TABLE
}

# test-in-root leaves nothing, however it ends: a failed root, or the script
# stopped or killed while mmdebstrap works, against a stand-in for
# mmdebstrap that holds a lock (it and what it started hold it until they end).
group_test-in-root() {
	[ "$EUID" = 0 ] || { skip "test-in-root" "it needs root"; return; }
	# It clones the commit it runs from.
	command -v git >/dev/null || { skip "test-in-root" "git is not installed"; return; }
	local tree=$scratch/tree
	mkdir -p "$tree/scripts" "$scratch/tmp"
	cp "$scripts/test-in-root" "$tree/scripts/"
	cp "$scripts/../README.md" "$tree/"
	printf '#!/bin/sh\n' >"$tree/scripts/install-packages"
	chmod +x "$tree/scripts/install-packages"
	git -C "$tree" init --quiet && git -C "$tree" add -A &&
		git -C "$tree" -c user.name=test -c user.email=test@example.invalid commit --quiet -m test
	mkfifo "$scratch/made"
	stand_in mmdebstrap "mkdir -p \"\$4\"/x
[ \"\$STAND_IN\" = fail ] && exit 1
exec flock '$scratch/lock' sh -c 'echo >\"\$0\"; sleep 1000' '$scratch/made'"
	local signal wanted status
	while read -r signal wanted; do
		STAND_IN=$signal TMPDIR=$scratch/tmp PATH=$scratch/bin:$PATH "$tree/scripts/test-in-root" trixie \
			>/dev/null 2>&1 &
		if [ "$signal" != fail ]; then
			# Once mmdebstrap has started, with a bound in case it never does.
			timeout 60 sh -c 'read -r _ <"$0"' "$scratch/made"
			kill "-$signal" $!
		fi
		wait $! && status=0 || status=$?
		expect "$signal: status $wanted, no process left" \
			test "$status" = "$wanted" -a "$(flock -w 60 "$scratch/lock" echo free)" = free
		[ "$signal" = KILL ] ||
			expect "and no file" test -z "$(ls -A "$scratch/tmp")"
	done <<'TABLE'
fail 1
TERM 143
HUP 143
KILL 137
TABLE
}

# bench/run's verdicts: a figure just over its bound is OVER and fails the
# run, one just under is ok, for every bound it holds. The report runs from a
# copy of bench/run beside a stand-in for what a run does first (installing
# packages), which marks that it ran: a report never starts a run, whatever
# its figures.
group_bench() {
	mkdir -p "$scratch/tree/bench" "$scratch/tree/scripts" "$scratch/tree/cmake"
	cp "$scripts/../bench/run" "$scratch/tree/bench/"
	# The table of targets, from which the bench knows which sizes to want.
	cp "$scripts/posix-targets" "$scratch/tree/scripts/"
	cp "$scripts/../cmake/posix-targets" "$scratch/tree/cmake/"
	printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$scratch/ran" >"$scratch/tree/scripts/install-packages"
	chmod +x "$scratch/tree/scripts/install-packages"
	local bench=$scratch/tree/bench/run
	# A size for the native program and each other architecture's.
	local native debian
	native=$(dpkg --print-architecture)
	{
		cat <<'FIGURES'
instructions 100000 119500 124900
wall 1000 1240 1.24 1.1 1.3
memory-true 1000 1590 1.59 1.5 1.7
memory-reference 1000 1040 1.04 1.0 1.1
size build/native/username 131071
FIGURES
		while read -r debian _; do
			[ "$debian" = "$native" ] || echo "size build/linux-$debian/username 131071"
		done < <("$scripts/posix-targets")
		cat <<'FIGURES'
size build/windows-x86/username.exe 32768
size build/windows-x64/username.exe 32768
windows-cpu PE32 1000 1090 1.09 1.0 1.2
windows-modules PE32 6 6
windows-cpu PE32+ 1000 1090 1.09 1.0 1.2
windows-modules PE32+ 6 6
FIGURES
	} >"$scratch/under"
	# The same, each ratio exactly at its bound.
	sed -e 's/^instructions .*/instructions 84000 100000 105000/' \
		-e 's/^wall .*/wall 1000 1250 1.25 1.1 1.3/' \
		-e 's/^memory-true .*/memory-true 1000 1600 1.60 1.5 1.7/' \
		-e 's/^memory-reference .*/memory-reference 1000 1050 1.05 1.0 1.1/' \
		-e 's/^\(size .*exe\) .*/\1 32768/' -e 's/^\(size .*username\) .*/\1 131072/' \
		-e 's/^\(windows-cpu [^ ]*\) .*/\1 1000 1100 1.10 1.0 1.2/' "$scratch/under" >"$scratch/at"
	local figures
	for figures in under at; do
		"$bench" --report "$scratch/$figures" >"$scratch/report" 2>&1
		expect "every figure $figures its bound: ok, status 0" \
			test $? = 0 -a "$(grep -c OVER "$scratch/report")" = 0 -a \
				"$(grep -c ' ok' "$scratch/report")" = $((9 + $(grep -c '^size ' "$scratch/under")))
	done
	# FIGURES is read from the caller's folder.
	(cd "$scratch" && "$bench" --report under) >"$scratch/report" 2>&1
	expect "a relative FIGURES path, from the caller's folder: status 0" test $? = 0
	# Figures missing or impossible make no table: an error that names the row.
	local change row
	while IFS='|' read -r change row; do
		sed "$change" "$scratch/under" >"$scratch/wrong"
		rm -f "$scratch/ran"
		"$bench" --report "$scratch/wrong" >"$scratch/report" 2>&1
		expect "figures with $change: status 2, naming '$row', no run started" \
			bash -c '[ "$0" = 2 ] && grep -qF "'"'"'$1'"'"'" "$2" && ! grep -q " ok" "$2" && [ ! -e "$3" ]' \
			"$?" "$row" "$scratch/report" "$scratch/ran"
	done <<'TABLE'
/^wall /d|wall
s/^wall 1000 1240/wall 1000 abc/|wall
s/^wall 1000 1240/wall 1000.5 1240/|wall
s/^instructions 100000 119500/instructions 100000 -5/|instructions
s/^instructions 100000 119500/instructions 100000 1.5/|instructions
s/^memory-true .*/memory-true 1000 1590 1.59 1.5/|memory-true
s/^memory-true .*/& 1.6/|memory-true
s/^windows-modules PE32 6/windows-modules PE32 0/|windows-modules PE32
/PE32+/d|windows-cpu PE32+
/build\/windows-x86/d|size build/windows-x86/username.exe
/build\/linux-s390x/d|size build/linux-s390x/username
s/^\(size build\/windows-x86\/username.exe\) .*/\1 1000.5/|size build/windows-x86/username.exe
s/^\(size build\/windows-x86\/username.exe\) .*/\1 32e3/|size build/windows-x86/username.exe
s/^\(size build\/windows-x86\/username.exe\) .*/\1 99999 bytes/|size build/windows-x86/username.exe
s/^\(size build\/windows-x86\/username.exe\) .*/\1/|size build/windows-x86/username.exe
s/^size build\/windows-x86\/username.exe/&:/|size build/windows-x86/username.exe
$a size build/windows-x64/username.exe: 99999|size build/windows-x64/username.exe:
$a size username.exe 99999|size username.exe
$a wall 1000 1240 1.24 1.1 1.3|wall
$a wal 1000 1240 1.24 1.1 1.3|wal
$a windows-cpu PE64 1000 1090 1.09 1.0 1.2|windows-cpu PE64
$a not-measured PE32 the reason|not-measured PE32 the reason
TABLE
	"$bench" --report "$scratch/none" >"$scratch/report" 2>&1
	expect "no FIGURES file: status 2, no run started" \
		bash -c '[ "$0" = 2 ] && grep -q "no figures" "$1" && [ ! -e "$2" ]' "$?" "$scratch/report" "$scratch/ran"
	# The size of an executable of an architecture not in the table is judged
	# as the others'.
	{ cat "$scratch/under"; echo "size build/linux-mips64el/username 99999"; } >"$scratch/more"
	"$bench" --report "$scratch/more" >"$scratch/report" 2>&1
	expect "another POSIX executable's size: judged against its bound, status 0" \
		bash -c '[ "$0" = 0 ] && grep -Eqx "build/linux-mips64el/username +99999 +131072 +ok" "$1"' "$?" "$scratch/report"
	# A row that could not be measured is left out with its reason.
	{ grep -v ' PE32 ' "$scratch/under"; echo "not-measured PE32: the reason"; } >"$scratch/left-out"
	"$bench" --report "$scratch/left-out" >"$scratch/report" 2>&1
	expect "a row not measured: its reason instead, status 0" \
		bash -c '[ "$0" = 0 ] && grep -qx "PE32: the reason" "$1" && ! grep -q "PE32 CPU" "$1"' "$?" "$scratch/report"
	local measure line row
	# The measure replaced, its figures just over, the row that is OVER.
	while IFS='|' read -r measure line row; do
		{ grep -v "^$measure " "$scratch/under"; echo "$line"; } >"$scratch/over"
		"$bench" --report "$scratch/over" >"$scratch/report" 2>&1
		expect "$line: that row alone OVER, status 1" \
			bash -c '[ "$0" = 1 ] && grep OVER "$1" | grep -v "^OVER a bound" | grep -Eqx "$2" &&
				[ "$(grep -c OVER "$1")" = 2 ]' "$?" "$scratch/report" "$row.*OVER.*"
	done <<'TABLE'
instructions|instructions 100000 119500 125100|instructions \(count\) .*<= 1\.25
instructions|instructions 100000 118000 124900|instructions \(count\) .*<= 1\.05
wall|wall 1000 1260 1.26 1.1 1.3|median wall \(us\)
memory-true|memory-true 1000 1610 1.61 1.5 1.7|peak memory \(KiB\) .*<= 1\.60
memory-reference|memory-reference 1000 1060 1.06 1.0 1.1|peak memory \(KiB\) .*<= 1\.05
size build/native/username|size build/native/username 131073|build/native/username
size build/windows-x86/username.exe|size build/windows-x86/username.exe 32769|build/windows-x86/username\.exe
size build/windows-x64/username.exe|size build/windows-x64/username.exe 32769|build/windows-x64/username\.exe
windows-cpu PE32|windows-cpu PE32 1000 1110 1.11 1.0 1.2|PE32 CPU time
windows-cpu PE32+|windows-cpu PE32+ 1000 1110 1.11 1.0 1.2|PE32\+ CPU time
windows-modules PE32|windows-modules PE32 6 7 crypt32.dll|PE32 modules
size build/windows-arm64/username.exe|size build/windows-arm64/username.exe 32769|build/windows-arm64/username\.exe
size build/windows-x64/username.exe|size build/windows-x64/username.exe 99999999999999999999|build/windows-x64/username\.exe
TABLE
	expect "no report started a run" test ! -e "$scratch/ran"

	# The reference is built with the hardening that username has, read back
	# as the program's is.
	if "$scripts/../bench/run" --reference "$scratch/reference" >"$scratch/log" 2>&1; then
		"$here/elf-hardening.sh" "$scratch/reference" "$native" objdump >"$scratch/log"
		expect "the bench's reference carries username's hardening" test $? = 0
		grep '^FAIL' "$scratch/log"
	else
		fail "the bench's reference builds: $(cat "$scratch/log")"
	fi
}

# with-i386 runs Wine's 32-bit loader wherever the kernel can, and nothing of
# the machine's changes, not even for a moment. On the machine as it is, or
# (KIND) on a stand-in kernel (stand-in-kernel.sh), so that both paths are
# taken whichever this machine takes: "refusing" and "broken" make with-i386
# take its namespaces, "emulating" run the command as it is.
group_with-i386() {
	local wine=/usr/lib/wine/wine with_i386=$scripts/with-i386 reason kind=${1:-machine}
	needs "$wine" unshare
	if [ "$kind" != machine ] && [ -z "${STAND_IN_KERNEL:-}" ]; then
		"$here/stand-in-kernel.sh" "$kind" "$0" with-i386 "$kind"
		exit
	fi
	local error
	case $kind in
	refusing) error="Exec format error" ;;
	broken) error="required file not found" ;;
	esac
	[ -z "${error:-}" ] || expect "the stand-in kernel: the loader fails with \"$error\"" \
		bash -c '! out=$("$0" --version 2>&1) && [[ $out == *"$1"* ]]' "$wine" "$error"
	# It may say that it cannot run here (77); any other failure is one.
	reason=$("$with_i386" true 2>&1)
	case $? in
	0) ;;
	77) echo "$reason"; exit 77 ;;
	*) fail "with-i386 true: $reason"; finish; exit ;;
	esac
	# The path this machine takes: the kernel runs the loader, or not.
	local path=namespaces
	"$wine" --version >/dev/null 2>&1 && path=direct
	machine >"$scratch/before"
	expect "32-bit Wine runs ($path)" bash -c '"$0" "$1" --version | grep -q "^wine-"' "$with_i386" "$wine"
	expect "and the machine's binfmt_misc and /run are as before" machine_as "$scratch/before"
	if [ "$path" = direct ]; then
		expect "the command runs as it is, in the caller's namespaces" \
			test "$("$with_i386" readlink /proc/self/ns/user)" = "$(readlink /proc/self/ns/user)"
	else
		expect "the command runs in a user namespace of its own" \
			test "$("$with_i386" readlink /proc/self/ns/user)" != "$(readlink /proc/self/ns/user)"
		# QEMU traces what it runs when asked: the loader ran under it.
		expect "and a 32-bit program runs under qemu-i386" bash -c \
			'"$0" env QEMU_STRACE=1 "$1" --version 2>&1 >/dev/null | grep -q "exit_group(0)"' \
			"$with_i386" "$wine"
	fi

	# Arguments go to the command, whatever they look like; no command is
	# an error.
	stand_in --version 'echo "--version ran"'
	stand_in -r 'echo "-r ran: $*"'
	local args wanted said status
	while IFS='|' read -r args wanted; do
		read -ra args <<<"$args"
		said=$(PATH=$scratch/bin:$PATH "$with_i386" "${args[@]}" 2>&1 </dev/null)
		status=$?
		expect "with-i386 ${args[*]:-with no command}: $wanted ($path)" test "$status: $said" = "$wanted"
	done <<'TABLE'
--version|0: --version ran
-r id|0: -r ran: id
|2: usage: scripts/with-i386 COMMAND [ARG...]
TABLE

	# Root keeps its power over other users' files, as it has outside.
	what="root reads a file only uid 1000 may read ($path)"
	echo secret >"$scratch/private"
	if [ "$EUID" = 0 ] && chown 1000:1000 "$scratch/private" && chmod 600 "$scratch/private"; then
		expect "$what" test "$("$with_i386" cat "$scratch/private" 2>&1)" = secret
	else
		skip "$what" "only root holds uid 1000's files"
	fi
	# Nothing is written to /run, even where /run is empty (libmount keeps a
	# table there of the mounts it makes without -n).
	what="an empty /run stays empty ($path)"
	if unshare --mount true 2>/dev/null; then
		expect "$what" unshare --mount sh -c \
			'mount -n -t tmpfs tmpfs /run && "$0" "$1" --version >/dev/null && [ -z "$(ls -A /run)" ]' \
			"$with_i386" "$wine"
	else
		skip "$what" "a private /run needs a mount namespace, which needs root"
	fi

	# Where the namespaces the run needs cannot be made (no user namespace at
	# all, or none nested in one), the 32-bit tests skip, saying why; unless
	# the loader runs here, and needs none.
	local limit user
	for limit in 0:0 2:1; do
		IFS=: read -r limit user <<<"$limit"
		said=$(unshare --user --map-root-user sh -c 'echo "$0" >/proc/sys/user/max_user_namespaces &&
			if [ "$1" = 0 ]; then exec "$2" "$3" --version; fi
			exec unshare --user --map-user="$1" --map-group="$1" "$2" "$3" --version' \
			"$limit" "$user" "$with_i386" "$wine" 2>&1)
		status=$?
		what="$limit more user namespaces to be had, as uid $user"
		if [ "$path" = direct ]; then
			expect "$what: the loader runs here, so 32-bit Wine runs" \
				bash -c '[ "$0" = 0 ] && [[ $1 == wine-* ]]' "$status" "$said"
		else
			expect "$what: status 77, saying why" \
				bash -c '[ "$0" = 77 ] && [[ $1 == *"Wine'"'"'s 32-bit loader does not run here"*" and "* ]]' \
				"$status" "$said"
		fi
	done

	# An entry of the machine's own, on and off, in a stand-in for the
	# machine: a namespace with its binfmt_misc, which with-i386's own is
	# inside.
	if [ "$kind" = machine ]; then
		local state
		for state in 1 0; do
			expect "an entry of the machine's own, $state: the same throughout" \
				"$here/stand-in-kernel.sh" refusing "$0" machine-entry "$state"
		done
	fi

	# The loader runs here only if it exits 0 and says that it is Wine: with a
	# stand-in for it (bound over it, in namespaces of the test's) that does
	# one and not the other, with-i386 takes its namespaces, or says that they
	# cannot be made here (77); it never runs the command as it is.
	local loader wanted ran caller
	if [ "$kind" != machine ]; then
		:
	elif ! said=$("$scripts/as-namespace-root" true 2>&1); then
		skip "a stand-in for the loader" "no namespaces of the test's to bind it in: $said"
	else
		while IFS='|' read -r loader wanted; do
			printf '#!/bin/sh\n%s\n' "$loader" >"$scratch/loader"
			chmod +x "$scratch/loader"
			# The caller's user namespace, then the command's.
			said=$("$scripts/as-namespace-root" sh -c 'mount -n --bind "$0" "$1" && readlink /proc/self/ns/user &&
				exec "$2" readlink /proc/self/ns/user' "$scratch/loader" "$wine" "$with_i386" 2>&1)
			status=$? caller=$(head -n 1 <<<"$said")
			case $status:$(sed -n 2p <<<"$said") in
			0:"$caller") ran="as it is" ;;
			0:user:*) ran="in namespaces of its own" ;;
			77:*)
				ran="not at all: $said"
				[[ $said != *"does not run here"* ]] || ran="in namespaces of its own, or none (77)" ;;
			*) ran="not at all: $said" ;;
			esac
			expect "a loader that runs '$loader': the command runs $wanted" \
				bash -c '[[ $0 == "$1" || ($0 != "as it is" && $1 == "$0, or none (77)") ]]' "$wanted" "$ran"
		done <<'TABLE'
echo wine-0|as it is
echo not-wine|in namespaces of its own
echo wine-0; exit 1|in namespaces of its own
TABLE
	fi

	# Two runs that overlap, the later ending last: both keep 32-bit Wine.
	local run
	local -A pid
	for run in first second; do
		"$with_i386" sh -c '"$0" --version >"$1" && until [ -e "$2" ]; do sleep 0.05; done &&
			"$0" --version >>"$1"' "$wine" "$scratch/$run" "$scratch/$run-ends" &
		pid[$run]=$!
		until_exists "$scratch/$run"
	done
	for run in first second; do
		touch "$scratch/$run-ends"
		wait "${pid[$run]}"
		expect "two runs that overlap: the $run to end runs 32-bit Wine to its end" \
			test $? = 0 -a "$(grep -c '^wine-' "$scratch/$run")" = 2
	done
	expect "and the machine's binfmt_misc and /run are as before" machine_as "$scratch/before"

	# A process that the command leaves running (a daemon, or a re-parented
	# CTest) keeps 32-bit Wine after the command ends, and holds up no later
	# run: it starts Wine only once that later run has ended, so a run held
	# up until it ends never ends (the bound only keeps the test from hanging).
	"$with_i386" sh -c '(i=0; until [ -e "$2" ] || [ $((i += 1)) -gt 6000 ]; do sleep 0.1; done
		"$0" --version; echo "status $?") >"$1" 2>&1 &' "$wine" "$scratch/left" "$scratch/later-ended"
	timeout "$bound" "$with_i386" true
	expect "a run while a process left by another runs: not held up, it ends while that process waits for it" \
		test $? = 0 -a ! -s "$scratch/left"
	touch "$scratch/later-ended"
	until_true grep -q '^status' "$scratch/left"
	expect "a process left by the command runs 32-bit Wine after it ends" \
		bash -c 'grep -q "^wine-" "$0" && grep -qx "status 0" "$0"' "$scratch/left"

	# A run killed at once leaves nothing: no entry, no mount, no file.
	"$with_i386" sh -c 'echo $$ >"$1.pid" && "$0" --version >"$1" && exec sleep 60' \
		"$wine" "$scratch/killed" &
	local killed=$!
	until_exists "$scratch/killed"
	kill -KILL "$killed"
	{ wait "$killed"; } 2>/dev/null
	expect "a run killed with SIGKILL: the machine's binfmt_misc and /run are as before" \
		machine_as "$scratch/before"
	kill -KILL "$(cat "$scratch/killed.pid")" 2>/dev/null
}

# as-namespace-root: root takes every id it holds into the namespace, and so
# its power over other users' files; anyone else takes only their own ids.
group_as-namespace-root() {
	needs unshare setpriv
	# What the kernel allows anyone, whatever the script does with it.
	unshare --user --map-root-user true 2>/dev/null || { echo "no user namespaces here"; exit 77; }
	# A copy that every user may run, wherever the checkout is.
	chmod 711 "$scratch"
	cp "$scripts/as-namespace-root" "$scratch/"
	local as_root=$scratch/as-namespace-root what said
	what="root: reads a file only uid 1000 may read, which is uid 1000's there too"
	echo secret >"$scratch/private"
	if [ "$EUID" = 0 ] && chown 1000:1000 "$scratch/private" && chmod 600 "$scratch/private"; then
		expect "$what" test "$("$as_root" sh -c 'cat "$0" && stat -c %u "$0"' "$scratch/private" 2>&1)" = $'secret\n1000'
	else
		skip "$what" "only root holds uid 1000's files"
	fi
	# Anyone else: root there is their own user and group, and no other id
	# is mapped.
	local as_user=() user=$EUID group
	group=$(id -g)
	if [ "$EUID" = 0 ]; then
		as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
		user=$(id -u nobody) group=$(getent group nogroup | cut -d: -f3)
	fi
	what="uid $user: root in the namespace, with only its own ids, $user and $group"
	if "${as_user[@]}" unshare --user --map-root-user true 2>/dev/null; then
		said=$("${as_user[@]}" "$as_root" sh -c 'id -u && cat /proc/self/uid_map /proc/self/gid_map' 2>&1)
		expect "$what" test "$(awk '{ $1 = $1; print }' <<<"$said")" = "0"$'\n'"0 $user 1"$'\n'"0 $group 1"
	else
		skip "$what" "uid $user may make no user namespace here"
	fi
}

# What with-i386 could change on the machine: binfmt_misc's mounts and
# entries, and /run.
machine() {
	awk '$0 ~ / - binfmt_misc / { print "mounted on", $5 }' /proc/self/mountinfo
	local entry
	for entry in /proc/sys/fs/binfmt_misc/*; do
		[ -f "$entry" ] && [ "${entry##*/}" != register ] && echo "$entry:" && cat "$entry"
	done
	ls -A /run
}
machine_as() { machine | diff "$1" -; }
# until_true COMMAND...: polls until COMMAND succeeds; false only past the
# safety bound (seconds), many times what any wait here takes on an idle
# machine, so that a busy one never reaches it.
bound=300
until_true() {
	local end=$((SECONDS + bound))
	until "$@" 2>/dev/null; do
		[ "$SECONDS" -lt "$end" ] || return 1
		sleep 0.05
	done
}
until_exists() { until_true test -s "$1"; }

# Run on a stand-in kernel that refuses i386 programs: with an entry of the
# machine's own for them that is on (1, so with-i386 runs the command as it
# is) or off (0, so with-i386 takes its namespaces), with-i386 runs 32-bit
# Wine and the entry never changes.
group_machine-entry() {
	local binfmt=/proc/sys/fs/binfmt_misc entry
	# The machine's entry of the same form as with-i386's own.
	entry=$(sed -n "s/^entry='\(.*\)'$/\1/p" "$scripts/with-i386")
	printf '%s' "$entry" >"$binfmt/register" && echo "$1" >"$binfmt/qemu-i386" ||
		{ fail "the stand-in"; return; }
	cat "$binfmt/qemu-i386" >"$scratch/entry"
	# Every state the entry is in while with-i386 runs.
	(while [ ! -e "$scratch/done" ]; do cat "$binfmt/qemu-i386" 2>/dev/null || echo gone; done |
		sort -u >"$scratch/seen") &
	local watcher=$!
	"$scripts/with-i386" /usr/lib/wine/wine --version | grep -q '^wine-'
	expect "32-bit Wine runs" test "${PIPESTATUS[0]}" = 0
	local own=yes
	[ "$1" = 1 ] || own=''
	expect "${own:+not }in namespaces of its own" \
		test "$([ "$("$scripts/with-i386" readlink /proc/self/ns/user)" = "$(readlink /proc/self/ns/user)" ] &&
			echo yes)" = "$own"
	touch "$scratch/done"
	wait "$watcher"
	expect "the entry was never anything but what it was" diff <(sort -u "$scratch/entry") "$scratch/seen"
}

# bench/spawn.c's CPU time holds a command's system time as well as its user
# time: against bash's own count for a command that spends most of its time
# in the kernel (dd, a byte a call), the same within a wide margin.
group_spawn() {
	needs cc dd
	local spawn=$scratch/spawn counted measured
	cc -O2 -o "$spawn" "$here/../bench/spawn.c" || { fail "bench/spawn.c does not build"; return; }
	command=(/bin/dd if=/dev/zero of=/dev/null bs=1 count=1000000)
	counted=$("$spawn" --cpu 5 "${command[@]}" -- /bin/true 2>/dev/null | awk '{ print $1 }' | sort -n | sed -n 3p)
	measured=$(for _ in 1 2 3 4 5; do
		{ TIMEFORMAT='%3U %3S'; time "${command[@]}" 2>/dev/null; } 2>&1 | awk '{ printf "%d\n", ($1 + $2) * 1000000 }'
	done | sort -n | sed -n 3p)
	expect "spawn --cpu counts dd's user and system time: ${counted:-?} µs, bash counts $measured µs" \
		bash -c '[ -n "$0" ] && [ "$0" -ge $(($1 * 7 / 10)) ] && [ "$0" -le $(($1 * 3 / 2)) ]' "$counted" "$measured"
}

# pe-headers.sh against a table of imports that misses one that the
# executable has, and has one that it misses: it names both.
group_pe-headers() {
	local exe=$1 format=$2 version=$3 said
	mkdir "$scratch/tests"
	cp "$here/pe-headers.sh" "$here/harness.sh" "$scratch/tests/"
	cp "$here/../LICENSE" "$scratch/"
	{ grep -v ' GetUserNameW$' "$here/windows-imports"; echo "5.0 KERNEL32.dll Beep"; } >"$scratch/tests/windows-imports"
	said=$("$scratch/tests/pe-headers.sh" "$exe" "$format" "$version")
	expect "an import missing from the table, and a row not imported: both named" bash -c '[ "$0" != 0 ] &&
		grep -q "^FAIL its imports .*ADVAPI32.dll GetUserNameW not in the table;.*KERNEL32.dll Beep not imported" <<<"$1"' \
		"$?" "$said" || grep '^FAIL its imports' <<<"$said"
	cp "$here/windows-imports" "$scratch/tests/windows-imports"
	expect "and with the table as it is, not a word of it" \
		bash -c '! "$0/tests/pe-headers.sh" "$1" "$2" "$3" | grep -q "^FAIL its imports"' "$scratch" "$exe" "$format" "$version"
}

# scripts/sysroot against a pool of its own: a file that is not the pinned
# one is refused, saying so, and never kept; a cached file changed since is
# refused; an unpacked root has no link out of it, and names its rows.
group_sysroot() {
	needs dpkg-deb sha256sum /usr/lib/apt/apt-helper
	local tree=$scratch/tree pool=$scratch/pool pkg=$scratch/pkg good bad pinned said status
	mkdir -p "$tree/scripts" "$tree/cmake" "$pool/p" "$pkg/DEBIAN" "$pkg/lib/x" "$pkg/lib64"
	cp "$scripts/sysroot" "$tree/scripts/"
	printf 'Package: libc-stand-in\nVersion: 1\nArchitecture: all\nMaintainer: t <t@invalid>\nDescription: t\n' \
		>"$pkg/DEBIAN/control"
	echo a library >"$pkg/lib/x/libc.so.6"
	# As libc6's loader link: absolute, naming the machine's own file.
	ln -s /lib/x/libc.so.6 "$pkg/lib64/ld.so"
	dpkg-deb --root-owner-group -b "$pkg" "$pool/p/good.deb" >/dev/null
	echo "not the pinned file" >"$pool/p/bad.deb"
	good=$(sha256sum "$pool/p/good.deb" | cut -d' ' -f1)
	bad=$(sha256sum "$pool/p/bad.deb" | cut -d' ' -f1)
	pinned=$(echo "the pinned file" | sha256sum | cut -d' ' -f1)
	printf '# target package version arch sha256 path\ngood libc-stand-in 1 all %s p/good.deb\nbad libc-stand-in 1 all %s p/bad.deb\n' \
		"$good" "$pinned" >"$tree/cmake/libc-packages"
	sysroot() { USERNAME_DEBIAN_MIRROR=file://$pool USERNAME_DEB_CACHE=$scratch/cache "$tree/scripts/sysroot" "$@"; }

	said=$(sysroot fetch bad 2>&1)
	status=$?
	expect "a pool file whose SHA-256 is not the pinned one: refused, saying both sums, nothing kept" \
		bash -c '[ "$0" = 1 ] && [[ $1 == *"has SHA-256 $2, not the pinned $3: refused"* ]] && [ -z "$(ls -A "$4")" ]' \
		"$status" "$said" "$bad" "$pinned" "$scratch/cache"
	sysroot unpack bad "$scratch/bad-root" >/dev/null 2>&1
	expect "and no root unpacked from it" bash -c '[ "$0" = 1 ] && [ ! -e "$1" ]' "$?" "$scratch/bad-root"
	sysroot unpack good "$scratch/root" 2>/dev/null
	expect "the pinned file: fetched into the cache under its SHA-256, and unpacked" \
		bash -c '[ "$0" = 0 ] && [ -f "$1/$2.deb" ] && [ "$(cat "$3/lib/x/libc.so.6")" = "a library" ]' \
		"$?" "$scratch/cache" "$good" "$scratch/root"
	expect "its absolute link made relative, inside the root" \
		bash -c '[ "$(readlink "$0/lib64/ld.so")" = ../lib/x/libc.so.6 ] && [ "$(cat "$0/lib64/ld.so")" = "a library" ]' "$scratch/root"
	expect "the root names the rows it was made of" \
		test "$(cat "$scratch/root/PINS")" = "good libc-stand-in 1 all $good p/good.deb"
	rm "$pool/p/good.deb"
	expect "fetched once: the cache serves it with the pool gone" sysroot fetch good
	echo "changed" >>"$scratch/cache/$good.deb"
	said=$(sysroot fetch good 2>&1)
	expect "a cached file changed since: refused, naming it" \
		bash -c '[ "$0" = 1 ] && [[ $1 == *"$2.deb (libc-stand-in 1) has SHA-256 "*", not the pinned $2"* ]]' "$?" "$said" "$good"
	said=$(sysroot fetch nothing 2>&1)
	expect "an architecture with no pins: refused" bash -c '[ "$0" = 1 ] && [[ $1 == *"pins nothing for nothing"* ]]' "$?" "$said"
	sysroot_interrupted
}

# scripts/sysroot fetching from a mirror on the loopback (a server of the
# test's own) that sends part of a file and then stalls, or breaks the
# connection: whether a signal ends it or the mirror fails, nothing partial
# is left in the cache, and the download ends with it.
sysroot_interrupted() {
	local tree=$scratch/tree served=$scratch/served cache=$scratch/partial-cache server mirror signal to status said what pid
	if ! command -v python3 >/dev/null; then
		skip "a mirror that stalls or fails" "python3 is not installed"
		return
	fi
	mkdir "$served"
	# One connection at a time: 1000 bytes of the 100000 promised, then, for
	# stall/, nothing until the client goes; fail/ closes at once.
	python3 -c '
import os, socket, sys
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
with open(folder + "/port.new", "w") as port:
    port.write(str(listener.getsockname()[1]))
os.rename(folder + "/port.new", folder + "/port")
while True:
    client, _ = listener.accept()
    request = client.recv(65536)
    client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + b"x" * 1000)
    if b" /fail/" not in request:
        while client.recv(65536):
            pass
    client.close()
' "$served" &
	server=$!
	# until_seen COMMAND...: waits for COMMAND to succeed, within a bound
	# that only a hang reaches.
	until_seen() { local i; for ((i = 0; i < 1200; i++)); do "$@" && return; sleep 0.05; done; return 1; }
	cached_part() { [ -n "$(find "$cache" -type f -size 1000c)" ]; }
	# The downloader names the cache in its arguments.
	downloader_gone() {
		local process arg
		for process in /proc/[0-9]*/cmdline; do
			while IFS= read -r -d '' arg; do
				[[ $arg != *"$cache/"* ]] || { echo "left running: ${process%/cmdline}"; return 1; }
			done 2>/dev/null <"$process"
		done
	}
	# A child that has ended is a zombie until waited for.
	ended() { local state; state=$(ps -o stat= -p "$1") || return 0; [[ $state == Z* ]]; }
	until_seen test -s "$served/port" || { fail "the mirror on the loopback"; kill "$server"; return; }
	printf 'stalled libc-stand-in 1 all %s stall/a.deb\nfailing libc-stand-in 1 all %s fail/a.deb\n' \
		"$(echo stalled | sha256sum | cut -d' ' -f1)" "$(echo failing | sha256sum | cut -d' ' -f1)" \
		>"$tree/cmake/libc-packages"
	mirror=http://127.0.0.1:$(cat "$served/port")
	# A signal to the script alone (kill), or to its process group (a
	# terminal's ^C or hang-up).
	while read -r signal to; do
		what="$signal to its $to while the mirror stalls"
		rm -rf "$cache"
		mkdir "$cache"
		set -m
		USERNAME_DEBIAN_MIRROR=$mirror USERNAME_DEB_CACHE=$cache "$tree/scripts/sysroot" fetch stalled 2>/dev/null &
		pid=$!
		set +m
		if ! until_seen cached_part; then
			fail "$what: the part sent never reached the cache"
			kill -KILL "$pid"
			wait "$pid"
			continue
		fi
		case $to in
		process) kill -"$signal" "$pid" ;;
		group) kill -"$signal" -- "-$pid" ;;
		esac
		if until_seen ended "$pid"; then
			# (Quiet: bash would name the signal that ended it.)
			wait "$pid" 2>/dev/null
			status=$?
		else
			status="still running"
			kill -KILL "$pid"
			wait "$pid"
		fi
		expect "$what: ended by it ($status)" test "$status" = $((128 + $(kill -l "$signal")))
		expect "$what: nothing left in the cache" bash -c '[ -z "$(ls -A "$0")" ] || { ls -A "$0"; false; }' "$cache"
		expect "$what: no downloader left running" downloader_gone
	done <<-EOF
		INT group
		TERM process
		HUP process
	EOF
	rm -rf "$cache"
	mkdir "$cache"
	said=$(USERNAME_DEBIAN_MIRROR=$mirror USERNAME_DEB_CACHE=$cache "$tree/scripts/sysroot" fetch failing 2>&1)
	status=$?
	expect "a mirror that breaks off: refused, saying so, nothing left in the cache" \
		bash -c '[ "$0" = 1 ] && [[ $1 == *"could not fetch $2/fail/a.deb"* ]] && [ -z "$(ls -A "$3")" ]' \
		"$status" "$said" "$mirror" "$cache"
	kill "$server"
	wait "$server" 2>/dev/null
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group" "${@:2}"
finish
