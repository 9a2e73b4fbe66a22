#!/usr/bin/env bash
# Checks the scripts that the test command stands on, each against stand-ins,
# so that nothing on the machine changes.
# usage: scripts.sh GROUP   GROUP: install-packages, ci-skips, harness, with-i386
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
skip a why; fail b; pass c|1
fail a; skip b why|1
:|1
TABLE
	# What a skip says reaches the log even from a redirected command.
	bash -c '. "$0"; skip x "the reason" >/dev/null 2>&1; finish' "$here/harness.sh" >"$scratch/log"
	expect "a skip inside a redirection is reported with its reason" grep -qx 'skip x: the reason' "$scratch/log"
	# A host that needs no tool to set up, so that only the group can fail.
	"$here/blackbox.sh" wine64 /bin/true nmes >/dev/null 2>&1
	expect "blackbox.sh with a mistyped group: an error, not a pass or a skip" test $? = 2
}

# with-i386 undoes exactly what it did, when its command ends or it is told to
# stop, and only when no other run still needs it: against a scratch
# binfmt_misc that an as-root stand-in keeps as the kernel would.
group_with-i386() {
	copy with-i386
	local binfmt=$scratch/fs/binfmt_misc
	mkdir -p "$binfmt"
	cat >"$scratch/scripts/as-root" <<STANDIN
#!/bin/bash
echo "\$*" >>"$scratch/as-root.log"
case \$1 in
mount) : >"\${@: -1}/register" ;;
umount) rm -f "\$2"/* ;;
tee) [ "\$2" != -a ] || shift
	value=\$(cat)
	case \$2:\$value in
	*/register:*) echo enabled >"\${2%/register}/qemu-i386" ;;
	$binfmt/*:-1) rm "\$2" ;;
	$binfmt/*:0) echo disabled >"\$2" ;;
	$binfmt/*:1) echo enabled >"\$2" ;;
	*) printf '%s\n' "\$value" >>"\$2" ;;
	esac ;;
*) exec "\$@" ;;
esac
STANDIN
	stand_in refused 'echo "cannot execute: Exec format error"; exit 126'
	export BINFMT_MISC=$binfmt I386_PROBE=$scratch/bin/refused I386_STATE=$scratch/state
	# What reached binfmt_misc, in order.
	changes() { grep -F "$binfmt" "$scratch/as-root.log" | sed "s|$binfmt|B|g" | tr '\n' ' '; }
	local undone="mount -t binfmt_misc binfmt_misc B tee B/register tee B/qemu-i386 umount B "

	"$scratch/scripts/with-i386" sh -c 'exit 3' </dev/null
	expect "the command's status comes back" test $? = 3
	expect "mounted and registered, then both undone" test "$(changes)" = "$undone"
	expect "and nothing left of its own" test ! -e "$scratch/state"

	: >"$scratch/as-root.log"
	: >"$binfmt/register"
	echo disabled >"$binfmt/qemu-i386"
	"$scratch/scripts/with-i386" true
	expect "an entry that was off: enabled, then off again" \
		test "$(changes)" = "tee B/qemu-i386 tee B/qemu-i386 " -a "$(cat "$binfmt/qemu-i386")" = disabled
	rm -f "$binfmt"/*

	# Two runs that overlap: the first ends while the second still runs.
	: >"$scratch/as-root.log"
	local wait_for='until [ -e "$0" ]; do sleep 0.05; done'
	"$scratch/scripts/with-i386" sh -c "$wait_for" "$scratch/first-ends" &
	local first=$!
	"$scratch/scripts/with-i386" sh -c ": >\"\$1\"; $wait_for" "$scratch/second-ends" "$scratch/second-runs" &
	local second=$! i
	for ((i = 0; i < 200; i++)); do [ -e "$scratch/second-runs" ] && break; sleep 0.05; done
	touch "$scratch/first-ends"
	wait "$first"
	expect "two runs: the first to end leaves the entry to the second" test -e "$binfmt/qemu-i386"
	touch "$scratch/second-ends"
	wait "$second"
	expect "and the second undoes it" test "$(changes)" = "$undone"

	: >"$scratch/as-root.log"
	"$scratch/scripts/with-i386" sh -c 'echo $$ >"$0" && exec sleep 60' "$scratch/command.pid" &
	local wrapper=$!
	# Its command runs once the entry is in place.
	for ((i = 0; i < 200; i++)); do [ -s "$scratch/command.pid" ] && break; sleep 0.05; done
	SECONDS=0
	kill -TERM "$wrapper"
	wait "$wrapper"
	expect "TERM: undone at once, not when the command ends (${SECONDS}s)" \
		test "$SECONDS" -lt 30 -a "$(changes)" = "$undone"
	local pid
	pid=$(cat "$scratch/command.pid")
	expect "and the command is stopped" bash -c '[ -n "$0" ] && ! kill -0 "$0" 2>/dev/null' "$pid"
	[ -z "$pid" ] || kill "$pid" 2>/dev/null
	unset BINFMT_MISC I386_PROBE I386_STATE
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
