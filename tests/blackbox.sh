#!/usr/bin/env bash
# Runs username as its users do and compares, byte for byte, what it writes to
# standard output and standard error, and its exit status.
#
# usage: blackbox.sh HOST EXECUTABLE GROUP
#   HOST   posix: the native build, its accounts faked with nss_wrapper and
#                 uid_wrapper;
#          wine64, wine: a Windows build under that Wine loader, in the ready
#                 prefix WINEPREFIX names. Wine's GetUserNameA answers the USER
#                 variable, so that is where the fixture puts the name.
#   GROUP  names, identity, arguments, input, output; or x86, the few runs
#          that only the 32-bit build can fail.
set -u

host=$1 exe=$2 group=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
limit=${BLACKBOX_TIMEOUT:-60}

case $host in
posix) eol=$'\n' ;;
wine64 | wine)
	eol=$'\r\n'
	loader=/usr/lib/wine/$host
	# Wine reads USER in the locale's charset and answers in the ANSI code
	# page that the locale implies: UTF-8 in, Windows-1252 out.
	export WINEDEBUG=-all LC_ALL=C.UTF-8
	;;
*) echo "unknown host $host" >&2; exit 2 ;;
esac

# account NAME [EUID [RUID [GECOS]]]: the account the next runs use. On posix,
# NAME gets uid 4242 and a decoy account named "decoy" gets uid 1000.
account() {
	name=$1
	local euid=${2:-4242} ruid=${3:-${2:-4242}} gecos=${4:-}
	if [ "$host" = posix ]; then
		printf 'decoy:x:1000:1000::/:/bin/sh\n%s:x:4242:4242:%s:/:/bin/sh\n' \
			"$name" "$gecos" >"$scratch/passwd"
		printf 'users:x:1000:\n' >"$scratch/group"
		cmd=(env LD_PRELOAD="libuid_wrapper.so libnss_wrapper.so"
			UID_WRAPPER=1 UID_WRAPPER_ROOT=1
			UID_WRAPPER_INITIAL_RUID="$ruid" UID_WRAPPER_INITIAL_EUID="$euid"
			NSS_WRAPPER_PASSWD="$scratch/passwd" NSS_WRAPPER_GROUP="$scratch/group"
			"$exe")
	else
		cmd=(env USER="$name" "$loader" "$exe")
	fi
}

# The bytes that a name comes out as on this host.
encoded() {
	if [ "$host" = posix ]; then
		printf '%s' "$1"
	else
		printf '%s' "$1" | iconv -f UTF-8 -t WINDOWS-1252
	fi
}

# launch [ARG...]: the program as the current account, under a time limit.
launch() { timeout "$limit" "${cmd[@]}" "$@"; }

# run [ARG...]: launch with input from /dev/null, capturing output and status.
run() {
	launch "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
	status=$?
}

# check WHAT STATUS BYTES: the last run exited with STATUS, wrote exactly BYTES
# to standard output and nothing to standard error.
check() {
	printf '%s' "$3" >"$scratch/want"
	if [ "$status" = "$2" ] && cmp -s "$scratch/want" "$scratch/out" &&
		[ ! -s "$scratch/err" ]; then
		pass "$1"
	else
		fail "$1: status $status, wanted $2"
		echo "  standard output:"; od -An -tx1 "$scratch/out" | head -n 4
		echo "  wanted:"; od -An -tx1 "$scratch/want" | head -n 4
		echo "  standard error:"; head -c 1000 "$scratch/err"
	fi
}

repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%s' "$1"; done; }

# Names that fit: each comes out alone on one line, byte for byte.
names_that_fit=(
	abc
	"$(repeat n 255)"
	"two words"
	"  blanks around  "
	"José Q"
	"€uro"
)

group_names() {
	local name
	for name in "${names_that_fit[@]}"; do
		account "$name"
		run
		check "name of ${#name} characters: $(printf %q "$name" | head -c 40)" \
			0 "$(encoded "$name")$eol"
	done
	account "$(repeat n 256)"
	run
	check "256-byte name: nothing, status 1" 1 ""
	if [ "$host" = posix ]; then
		account $'\xe9t\xe9 \x80\xff'
		run
		check "bytes that are not UTF-8 come out unchanged" 0 "$name$eol"
	fi
}

# Which account answers: the effective user's, from the account database only.
group_identity() {
	account effective 4242 1000
	run
	check "real uid 1000, effective uid 4242: the effective account" 0 "effective$eol"
	account nobody-here 5555
	run
	check "effective uid with no account: nothing, status 1" 1 ""
	account longfields 4242 4242 "$(repeat g 65536)"
	run
	check "64 KiB GECOS field: the name still comes" 0 "longfields$eol"
	account account
	USER=mallory LOGNAME=mallory run
	check "USER and LOGNAME change nothing" 0 "account$eol"
	# The real account database, not a fake one.
	local real
	real=$(getent passwd "$EUID" | cut -d: -f1)
	cmd=("$exe")
	run
	check "the real account of uid $EUID" 0 "$real$eol"
}

group_arguments() {
	# As many as fit a Windows command line (32767 characters) there.
	local many=() count=5000
	[ "$host" = posix ] || count=2000
	for ((i = 0; i < count; i++)); do many+=("argument-$i"); done
	account abc
	local -a cases=(
		"no arguments|"
		"two empty strings||"
		"options|--help|-n|--|-"
		$'bytes that are not UTF-8|\xff\xfe\x80'
		"a name|root"
	)
	local row
	for row in "${cases[@]}"; do
		IFS='|' read -r -a args <<<"$row"
		run "${args[@]:1}"
		check "arguments: ${args[0]}" 0 "abc$eol"
	done
	run "${many[@]}"
	check "arguments: $count of them" 0 "abc$eol"
}

# Standard input is never read, so nothing on it can hold the run up.
group_input() {
	account abc
	launch <&- >"$scratch/out" 2>"$scratch/err"
	status=$?
	check "input closed" 0 "abc$eol"
	: >"$scratch/empty"
	launch <"$scratch/empty" >"$scratch/out" 2>"$scratch/err"
	status=$?
	check "input an empty file" 0 "abc$eol"
	# A pipe whose writer stays open and never writes.
	mkfifo "$scratch/fifo"
	exec 3<>"$scratch/fifo"
	launch <&3 >"$scratch/out" 2>"$scratch/err"
	status=$?
	exec 3<&-
	check "input a pipe that never delivers" 0 "abc$eol"
	if [ "$host" = posix ]; then
		script -qec "$(printf '%q ' "${cmd[@]}") >$scratch/out 2>$scratch/err" /dev/null \
			</dev/null >/dev/null 2>&1
		status=$?
		check "input a terminal" 0 "abc$eol"
	fi
}

# The line goes out whole in one write, or not at all.
group_output() {
	account abc
	run
	check "output a file" 0 "abc$eol"
	launch </dev/null 2>"$scratch/err" | cat >"$scratch/out"
	status=${PIPESTATUS[0]}
	check "output a pipe" 0 "abc$eol"
	: >"$scratch/out"
	launch </dev/null >&- 2>"$scratch/err"
	status=$?
	check "output closed: nothing, status 1" 1 ""
	launch </dev/null >/dev/full 2>"$scratch/err"
	status=$?
	check "output /dev/full: nothing, status 1" 1 ""
	account qzx
	if [ "$host" = posix ]; then
		strace -o "$scratch/trace" -e trace=write "${cmd[@]}" >/dev/null 2>&1
		expect "one write of the whole line" \
			diff <(grep -v '^+++' "$scratch/trace" | tr -s ' ') - <<<'write(1, "qzx\n", 4) = 4'
		strace -f -o "$scratch/trace" -e trace=write,writev,pwrite64,sendto,sendmsg \
			"${cmd[@]}" >&- 2>/dev/null
		expect "output closed: no byte written anywhere" \
			bash -c '! grep -E "\) += [1-9]" "$0"' "$scratch/trace"
	else
		# Wine talks to its server in writes of its own; only one may hold the name.
		strace -f -o "$scratch/trace" -e trace=write,writev,pwrite64 "${cmd[@]}" \
			>"$scratch/out" 2>&1
		expect "one write of the whole line" \
			diff <(grep -F 'qzx' "$scratch/trace" | grep -o '"qzx[^"]*"') - <<<'"qzx\r\n"'
	fi
}

# A 32-bit run is slow where it is emulated: a few runs that prove the calling
# convention into ADVAPI32.dll (a mismatch corrupts only the 32-bit stack), the
# text mode, the ANSI code page and the failed query.
group_x86() {
	account "José Q"
	run
	check "non-ASCII name in the ANSI code page, then CR LF" 0 "$(encoded "$name")$eol"
	account "$(repeat n 256)"
	run
	check "256-byte name: nothing, status 1" 1 ""
}

"group_$group"
finish
