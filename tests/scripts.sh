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

# with-i386 runs Wine's 32-bit loader wherever the kernel can, and nothing of
# the machine's changes, not even for a moment: against the real kernel.
group_with-i386() {
	local wine=/usr/lib/wine/wine with_i386=$scripts/with-i386 reason
	needs "$wine" unshare
	reason=$("$with_i386" true 2>&1) || { echo "$reason"; exit 77; }
	machine >"$scratch/before"
	expect "32-bit Wine runs" bash -c '"$0" "$1" --version | grep -q "^wine-"' "$with_i386" "$wine"
	expect "and the machine's binfmt_misc and /run are as before" machine_as "$scratch/before"

	# An entry of the machine's own, on and off, in a stand-in for the
	# machine: a namespace with its binfmt_misc, which with-i386's own is
	# inside.
	local state
	for state in 1 0; do
		expect "an entry of the machine's own, $state: the same throughout" \
			unshare --user --map-root-user --mount "$0" machine-entry "$state"
	done

	# Two runs that overlap, the later ending last: both keep 32-bit Wine.
	local run
	for run in first second; do
		"$with_i386" sh -c '"$0" --version >"$1" && until [ -e "$2" ]; do sleep 0.05; done &&
			"$0" --version >>"$1"' "$wine" "$scratch/$run" "$scratch/$run-ends" &
		eval "${run}_pid=\$!"
		until_exists "$scratch/$run"
	done
	for run in first second; do
		touch "$scratch/$run-ends"
		wait "$(eval "echo \$${run}_pid")"
		expect "two runs that overlap: the $run to end runs 32-bit Wine to its end" \
			test $? = 0 -a "$(grep -c '^wine-' "$scratch/$run")" = 2
	done
	expect "and the machine's binfmt_misc and /run are as before" machine_as "$scratch/before"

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
until_exists() { local i; for ((i = 0; i < 400; i++)); do [ -s "$1" ] && return; sleep 0.05; done; }

# Run as root of a namespace of its own, a stand-in for the machine: with an
# entry for i386 programs that is on (1) or off (0), with-i386 runs 32-bit
# Wine and the entry never changes.
group_machine-entry() {
	local binfmt=/proc/sys/fs/binfmt_misc
	mount -n -t binfmt_misc binfmt_misc "$binfmt" &&
		printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
			>"$binfmt/register" && echo "$1" >"$binfmt/qemu-i386" || { fail "the stand-in"; return; }
	cat "$binfmt/qemu-i386" >"$scratch/entry"
	# Every state the entry is in while with-i386 runs.
	(while [ ! -e "$scratch/done" ]; do cat "$binfmt/qemu-i386" 2>/dev/null || echo gone; done |
		sort -u >"$scratch/seen") &
	local watcher=$!
	"$scripts/with-i386" /usr/lib/wine/wine --version | grep -q '^wine-'
	expect "32-bit Wine runs" test "${PIPESTATUS[0]}" = 0
	touch "$scratch/done"
	wait "$watcher"
	expect "the entry was never anything but what it was" diff <(sort -u "$scratch/entry") "$scratch/seen"
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group" "${@:2}"
finish
