#!/usr/bin/env bash
# Runs username as its users do and compares, byte for byte, what it writes to
# standard output and standard error, and its exit status.
#
# usage: blackbox.sh HOST EXECUTABLE GROUP
#   HOST   posix: the native build, its accounts faked with nss_wrapper and
#                 uid_wrapper; a sanitizer build gets its runtime preloaded
#                 first, as it must be;
#          emulated: a cross-built POSIX program under the emulator that
#                 EMULATOR names (its words separated by blanks), its
#                 accounts faked by the stand-in ACCOUNTS_LIBRARY names
#                 (fixtures/accounts.cpp, built for its architecture),
#                 preloaded into the program only;
#          posix-real: the native build under real kernel user ids, with a
#                 scratch /etc/passwd in a private mount namespace (root only);
#          memcheck: as posix-real, under valgrind's memcheck (uid_wrapper
#                 does not take hold under valgrind);
#          wine64, wine: a Windows build under that Wine loader, in the ready
#                 prefix WINEPREFIX names. Wine's GetUserNameA answers the USER
#                 variable, so that is where the fixture puts the name. The
#                 names also run under other code pages, from the locales
#                 that LOCALES holds.
#   GROUP  names, identity, arguments, input, output.
# Exits 77, skipped, where the host cannot run here.
# KEEP_OPEN_LIBRARY and ANSWER_LIBRARY, for the POSIX hosts, name the
# preloadable libraries that stand in for a name service: one which keeps a
# file open after a lookup, and one which answers a name that no passwd file
# can hold.
set -u

host=$1 exe=$2 group=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"
limit=${BLACKBOX_TIMEOUT:-60}

# Everything that differs between hosts: the line end, the fixture that makes
# the account (account), how a name's bytes come out (encoded), how many
# arguments a command line can carry, and how a broken pipe ends the program.
case $host in
posix | posix-real | memcheck | emulated)
	family=posix
	eol=$'\n'
	max_arguments=5000
	# Killed by SIGPIPE, as a shell reports it.
	broken_pipe_status=141
	# What runs the program outside the account fixture.
	bare=()
	if [ "$host" = emulated ]; then
		read -ra bare <<<"${EMULATOR:?}"
		needs "${bare[0]}"
	elif [ "$host" = posix ]; then
		preloaded=$(env LD_PRELOAD="libuid_wrapper.so libnss_wrapper.so" true 2>&1)
		[ -z "$preloaded" ] || { echo "no uid_wrapper or nss_wrapper to fake accounts: $preloaded"; exit 77; }
	elif [ "$EUID" != 0 ]; then
		echo "real user ids need root"
		exit 77
	elif ! unshare --mount true 2>/dev/null; then
		echo "a private mount namespace needs CAP_SYS_ADMIN, which this root lacks"
		exit 77
	fi
	[ "$host" = memcheck ] && needs valgrind
	# The C library's own reading of /etc/passwd drops the blanks that start
	# a line, and so a name's; nss_wrapper keeps them.
	case $host in posix-real | memcheck) leading_blanks_dropped=yes ;; esac
	# Under valgrind the program runs with its real user id as effective one.
	[ "$host" = memcheck ] || ids_can_differ=yes
	# The sanitizer runtime refuses to run unless it is loaded first.
	[ "$host" = emulated ] || sanitizer=$(ldd "$exe" | awk '$1 ~ /^libasan/ { print $3 }')
	export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
	# Other users must reach the program under real user ids.
	chmod 711 "$scratch"
	;;
wine64 | wine)
	family=windows
	eol=$'\r\n'
	# Windows command lines end at 32767 characters.
	max_arguments=2000
	# The write fails and the program says so.
	broken_pipe_status=1
	loader=/usr/lib/wine/$host
	bare=("$loader")
	# Wine reads USER in the locale's charset and answers in the ANSI code
	# page that the locale implies: UTF-8 in, Windows-1252 out.
	export WINEDEBUG=-all
	locale=(LC_ALL=C.UTF-8) charset=WINDOWS-1252
	# Wine's console shows a lone LF as CR LF too, so the screen cannot tell
	# the line end; the file, pipe and one-write cases hold the bytes.
	console_hides_line_end=yes
	;;
*) echo "unknown host $host" >&2; exit 2 ;;
esac

# account NAME [EUID [RUID [GECOS]]]: the account the next runs use. On the
# POSIX hosts NAME gets uid 4242, and a decoy account uid 1000.
account() {
	local name=$1 euid=${2:-4242} ruid=${3:-${2:-4242}} gecos=${4:-}
	case $host in
	wine*)
		cmd=(env "${locale[@]}" USER="$name" "$loader" "$exe")
		return ;;
	esac
	printf 'decoy:x:1000:1000::/:/bin/sh\n%s:x:4242:4242:%s:/:/bin/sh\n' \
		"$name" "$gecos" >"$scratch/passwd"
	printf 'users:x:1000:\n' >"$scratch/group"
	case $host in
	posix)
		cmd=(env LD_PRELOAD="$sanitizer ${extra_preload:-} libuid_wrapper.so libnss_wrapper.so"
			UID_WRAPPER=1 UID_WRAPPER_ROOT=1
			UID_WRAPPER_INITIAL_RUID="$ruid" UID_WRAPPER_INITIAL_EUID="$euid"
			NSS_WRAPPER_PASSWD="$scratch/passwd" NSS_WRAPPER_GROUP="$scratch/group" "$exe") ;;
	emulated)
		# Into the program, never into the emulator itself.
		cmd=("${bare[@]}" -E LD_PRELOAD="${extra_preload:-} ${ACCOUNTS_LIBRARY:?}"
			-E ACCOUNTS_RUID="$ruid" -E ACCOUNTS_EUID="$euid" -E ACCOUNTS_PASSWD="$scratch/passwd" "$exe") ;;
	*)
		local checker=()
		# valgrind writes temporary files as the account under test.
		[ -d "$scratch/tmp" ] || mkdir -m 1777 "$scratch/tmp"
		[ "$host" = memcheck ] && checker=(env TMPDIR="$scratch/tmp" valgrind --quiet
			--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite)
		# Copied where the account under test can read them, wherever the
		# build tree is.
		cp "$exe" "$scratch/username"
		local preload=''
		if [ -n "${extra_preload:-}" ]; then
			preload=$scratch/$(basename "$extra_preload")
			cp "$extra_preload" "$preload"
		fi
		# The login uid, where login_uid sets one, is written before the
		# ids change: only root may, and only once. Every mount here is -n,
		# or libmount makes /run/mount on the machine for its table.
		cmd=(unshare --mount sh -c '{ [ -z "$1" ] || echo "$1" >/proc/self/loginuid; } &&
			mount -n --bind "$0" /etc/passwd && shift && exec "$@"' "$scratch/passwd" "${login_uid:-}"
			setpriv --ruid "$ruid" --euid "$euid" --rgid 4242 --egid 4242 --clear-groups
			env LD_PRELOAD="$preload" "${checker[@]}" "$scratch/username") ;;
	esac
}

# The bytes that a name comes out as on this host.
encoded() {
	case $family in
	windows) printf '%s' "$1" | iconv -f UTF-8 -t "$charset" ;;
	*) printf '%s' "$1" ;;
	esac
}

# launch [ARG...]: the program as the current account, under a time limit.
launch() { timeout "$limit" "${cmd[@]}" "$@"; }

# run [ARG...]: launch with input from /dev/null, capturing output and status.
run() {
	launch "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
	status=$?
}

# on_terminal REDIRECTIONS: launch inside a terminal whose keyboard stays open
# and never types, with the shell redirections given and standard error to the
# scratch file err. What the terminal showed, its control sequences taken
# out, goes to the scratch file shown.
# Wine's server ends a process with SIGKILL once its last thread has ended
# and it has not left half a second later (Wine 8 probes it at 1/64 s, then
# twice as long each time); on a terminal, the 32-bit loader under QEMU on a
# busy machine can take that long to leave after the program has ended,
# which leaves no status to check. Such a run (137: nothing else here sends
# SIGKILL) is run again, a few times.
on_terminal() {
	local attempt
	mkfifo "$scratch/keyboard"
	exec 3<>"$scratch/keyboard"
	for attempt in 1 2 3 4 5; do
		# -onlcr: the terminal shows the program's line end as it was written.
		timeout "$limit" script -qec "stty -onlcr; $(printf '%q ' "${cmd[@]}") $1 2>$scratch/err" \
			/dev/null <&3 >"$scratch/screen" 2>/dev/null
		status=$?
		[ "$family" = windows ] && [ "$status" = 137 ] || break
		echo "(run $attempt on a terminal: status 137, as from the SIGKILL of Wine's server to a process slow to leave: run again)"
	done
	exec 3<&-
	rm "$scratch/keyboard"
	sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$scratch/screen" >"$scratch/shown"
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
		echo "  standard output:"; od -An -c "$scratch/out" | head -n 4
		echo "  wanted:"; od -An -c "$scratch/want" | head -n 4
		echo "  standard error:"; head -c 2000 "$scratch/err"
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
	"Ångström"
	$'tab\tbell\a escape\e[0m'
)
# A line end inside a name makes a second line, and a reader of the first
# takes what comes before it: perhaps another account's name.
names_with_line_ends=(
	$'decoy\rroot'
	$'decoy\r'
	$'decoy\nroot'
	$'decoy\n'
)
# Characters that Windows-1252 lacks (Cyrillic, CJK), and some that it would
# take as a look-alike ("Lukasz", perhaps another account), one only at the end.
names_beyond_windows_1252=(
	"Дмитрий"
	"李雷"
	"Łukasz"
	"Paweł"
)

# The rows of the tables above that ran, each a key.
declare -A ran

# name_cases HELD... -- NOT_HELD...: names that come out in this code page's
# bytes, then names that give nothing and status 1.
name_cases() {
	local name held=yes shown
	for name; do
		[ "$name" = -- ] && { held=''; continue; }
		account "$name"
		run
		ran[$name]=yes
		if [ "$held" ]; then
			shown=$name
			[ -z "${leading_blanks_dropped:-}" ] || shown=${name#"${name%%[! ]*}"}
			check "${charset:+$charset: }name of ${#name} characters: $(printf %q "$name" | head -c 40)" \
				0 "$(encoded "$shown")$eol"
		else
			check "${charset:+$charset: }no exact name in the ANSI code page: $name: nothing, status 1" 1 ""
		fi
	done
}

group_names() {
	if [ "$family" = posix ]; then
		name_cases "${names_that_fit[@]}" "${names_beyond_windows_1252[@]}"
	else
		name_cases "${names_that_fit[@]}" -- "${names_beyond_windows_1252[@]}"
		if [ -d "${LOCALES:-}" ]; then
			# Wine takes the ANSI code page from the locale.
			local locale=(LOCPATH="$LOCALES" LC_ALL=ru_RU.UTF-8) charset=CP1251
			name_cases "Дмитрий" -- "José Q" "Łukasz"
			# Wine cuts GetUserNameA's answer short for a name with
			# double-byte characters: 李雷 comes back as 李, no name.
			locale=(LOCPATH="$LOCALES" LC_ALL=ja_JP.UTF-8) charset=CP932
			name_cases "ｱｲｳ kana" -- "李雷" "José Q"
		else
			skip "names under code pages 1251 and 932" "no locales in '${LOCALES:-}'"
		fi
	fi
	local name
	for name in "${names_with_line_ends[@]}"; do
		if [ "$family" = posix ] && [[ $name == *$'\n'* ]]; then
			# No passwd file can hold a line feed in a name; a name
			# service that answers one stands in.
			extra_preload=$ANSWER_LIBRARY account abc
			NAME_SERVICE_ANSWER=$name run
		else
			account "$name"
			run
		fi
		ran[$name]=yes
		check "a line end in the name, $(printf %q "$name"): nothing, status 1" 1 ""
	done
	# A row that stops running on a host shows here, not as a pass.
	local row missing=''
	for row in "${names_that_fit[@]}" "${names_beyond_windows_1252[@]}" "${names_with_line_ends[@]}"; do
		[ "${ran[$row]:-}" ] || missing+=" $(printf %q "$row")"
	done
	expect "every row of the name tables ran${missing:+; not:$missing}" test -z "$missing"
	account "$(repeat n 256)"
	run
	check "256-byte name: nothing, status 1" 1 ""
	# On Windows, Wine's own GetUserNameA already fails for an empty USER.
	account ""
	run
	check "empty name: nothing, status 1" 1 ""
	# Only POSIX: Wine reads USER as UTF-8 and cannot carry other bytes.
	if [ "$family" = posix ]; then
		local bytes=$'\xe9t\xe9 \x80\xff'
		account "$bytes"
		run
		check "bytes that are not UTF-8 come out unchanged" 0 "$bytes$eol"
	fi
	# No variable that names a user decides the name. On Wine the fixture
	# sets USER itself, over this one.
	account abc
	USER=decoy LOGNAME=decoy USERNAME=decoy run
	check "USER, LOGNAME and USERNAME name another account: the name stays" 0 "abc$eol"
}

# Which account answers: the effective user's, from the account database only.
# Only POSIX: there the user is an id; Wine's fixture is the USER variable.
group_identity() {
	if [ "${ids_can_differ:-}" ]; then
		account effective 4242 1000
		run
		check "real uid 1000, effective uid 4242: the effective account" 0 "effective$eol"
	fi
	account nobody-here 5555
	run
	check "effective uid with no account: nothing, status 1" 1 ""
	if [ "$host" = posix-real ] || [ "$host" = memcheck ]; then
		# The account that logged in (uid 1000, decoy) is not the one the
		# process runs as.
		if sh -c 'echo 1000 >/proc/self/loginuid' 2>/dev/null; then
			login_uid=1000 account effective 4242 4242
			run
			check "login uid 1000, effective uid 4242: the effective account" 0 "effective$eol"
		else
			skip "login uid 1000, effective uid 4242" "this process's login uid is set, so no child may set another"
		fi
	fi
	account longfields 4242 4242 "$(repeat g 65536)"
	run
	check "64 KiB GECOS field: the name still comes" 0 "longfields$eol"
	# A broken name service module: success, and no name.
	extra_preload=$ANSWER_LIBRARY account abc
	NAME_SERVICE_NO_NAME=1 run
	check "a name service that finds the account and gives no name: nothing, status 1" 1 ""
	# The real account database, not a fake one.
	local real
	real=$(getent passwd "$EUID" | cut -d: -f1)
	cmd=("${bare[@]}" "$exe")
	run
	check "the real account of uid $EUID" 0 "$real$eol"
}

# arguments WHAT [ARG...]: with these arguments the line is the same.
arguments() {
	local what=$1
	shift
	run "$@"
	check "arguments: $what" 0 "abc$eol"
}

group_arguments() {
	local many=() i
	for ((i = 0; i < max_arguments; i++)); do many+=("argument-$i"); done
	account abc
	arguments "none"
	arguments "two empty strings" "" ""
	arguments "options" --help -n -- -
	arguments "bytes that are not UTF-8" $'\xff\xfe\x80'
	arguments "a name" root
	arguments "$max_arguments of them" "${many[@]}"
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
	on_terminal ">$scratch/out"
	check "input a terminal that never types" 0 "abc$eol"
}

# traced WHAT CALLS COMMAND...: COMMAND under strace, the CALLS it makes in
# the scratch file trace. True whatever COMMAND's status, since a trace taken
# is a trace to check; false, with the check WHAT skipped, without strace.
traced() {
	command -v strace >/dev/null || { skip "$1" "strace is not installed"; return 1; }
	rm -f "$scratch/trace"
	strace -f -o "$scratch/trace" -e trace="$2" "${@:3}"
	return 0
}

# The line goes out whole in one write, or not at all.
group_output() {
	account abc
	run
	check "output a file" 0 "abc$eol"
	launch </dev/null 2>"$scratch/err" | cat >"$scratch/out"
	status=${PIPESTATUS[0]}
	check "output a pipe" 0 "abc$eol"
	# A pipe whose reader is gone before the program starts. SIGPIPE as a
	# shell would leave it for a command it starts: at its default.
	exec 4> >(:)
	wait $!
	: >"$scratch/out"
	env --default-signal=PIPE timeout "$limit" "${cmd[@]}" </dev/null >&4 2>"$scratch/err"
	status=$?
	exec 4>&-
	check "output a pipe with no reader: status $broken_pipe_status" "$broken_pipe_status" ""
	on_terminal ""
	if [ "${console_hides_line_end:-}" ]; then
		tr -d '\r' <"$scratch/shown" >"$scratch/out"
		check "output a console: the name, on its own line" 0 $'abc\n'
	else
		mv "$scratch/shown" "$scratch/out"
		check "output a terminal" 0 "abc$eol"
	fi
	: >"$scratch/out"
	launch </dev/null >/dev/full 2>"$scratch/err"
	status=$?
	check "output /dev/full: nothing, status 1" 1 ""
	# Only POSIX has a lookup of ours that could take descriptor 1 when it is
	# closed, so there the closed output is tested with one that tries.
	if [ "$family" = windows ]; then
		: >"$scratch/out"
		launch </dev/null >&- 2>"$scratch/err"
		status=$?
		check "output closed: nothing, status 1" 1 ""
		# Wine talks to its server in writes of its own; only one may hold the name.
		account qzx
		local target
		for target in file pipe; do
			if [ $target = file ]; then
				traced "one write of the whole line to a $target" write,writev,pwrite64 "${cmd[@]}" \
					>"$scratch/out" 2>/dev/null
			else
				traced "one write of the whole line to a $target" write,writev,pwrite64 "${cmd[@]}" \
					2>/dev/null > >(cat >/dev/null)
			fi &&
				expect "one write of the whole line to a $target" \
					diff <(grep -F 'qzx' "$scratch/trace" | grep -o '"qzx[^"]*"') - <<<'"qzx\r\n"'
		done
		return
	fi
	# A name service that keeps a file open after the lookup: with standard
	# output closed, that file would take descriptor 1 and receive the line.
	extra_preload=$KEEP_OPEN_LIBRARY
	export KEEP_OPEN_FILE=$scratch/out
	account abc
	: >"$scratch/out"
	launch </dev/null >&- 2>"$scratch/err"
	status=$?
	check "output closed, a lookup that keeps a file open: nothing, status 1" 1 ""
	# With input closed too, descriptor 0 is free as well: both must be taken.
	: >"$scratch/out"
	launch <&- >&- 2>"$scratch/err"
	status=$?
	check "input and output closed, a lookup that keeps a file open: nothing, status 1" 1 ""
	# LeakSanitizer cannot run under a tracer.
	export ASAN_OPTIONS=detect_leaks=0
	traced "output closed: no byte written anywhere" write,writev,pwrite64,sendto,sendmsg \
		"${cmd[@]}" >&- 2>/dev/null &&
		expect "output closed: no byte written anywhere" \
			bash -c '[ -s "$0" ] && ! grep -E "\) += [1-9]" "$0"' "$scratch/trace"
	# Where nothing can be parked on descriptor 1 (no /dev/null), the program
	# must end before the lookup, not let the kept file take it.
	what="output closed, no /dev/null, a lookup that keeps a file open: nothing, status 1"
	if [ "$EUID" != 0 ] || ! unshare --mount true 2>/dev/null; then
		skip "$what" "hiding /dev/null in a private mount namespace needs root with CAP_SYS_ADMIN"
	else
		: >"$scratch/out"
		unshare --mount sh -c 'mount -n -t tmpfs none /dev && exec "$@"' sh "${cmd[@]}" \
			</dev/null >&- 2>"$scratch/err"
		status=$?
		check "$what" 1 ""
	fi
	unset KEEP_OPEN_FILE extra_preload
	# A terminal that has hung up (its other end closed): each write fails.
	# Where a name service wrote to it first, that failed line leaves the
	# stream's error flag, and then the line's write looks whole and the
	# flush finds nothing left to write: only the flag tells.
	local note
	for note in '' $'a note of the name service\n'; do
		what="output a terminal that has hung up${note:+, after a name service wrote to it}: status 1, nothing on standard error"
		if [ ! -x /usr/bin/python3 ]; then
			skip "$what" "python3 is not installed, to make the terminal"
			continue
		fi
		extra_preload=$ANSWER_LIBRARY account abc
		: >"$scratch/out"
		env NAME_SERVICE_ANSWER=abc ${note:+"NAME_SERVICE_NOTE=$note"} /usr/bin/python3 -c 'import os, sys
master, terminal = os.openpty()
os.close(master)
os.dup2(terminal, 1)
os.close(terminal)
os.execvp(sys.argv[1], sys.argv[1:])' timeout "$limit" "${cmd[@]}" </dev/null 2>"$scratch/err"
		status=$?
		check "$what" 1 ""
	done
	# A file-size limit that the line would pass: the part that fits is
	# written, then SIGXFSZ ends the program, as it ends other commands.
	account abcdefgh
	repeat x 1020 >"$scratch/out"
	(ulimit -f 1 && exec env --default-signal=XFSZ timeout "$limit" "${cmd[@]}") \
		</dev/null >>"$scratch/out" 2>"$scratch/err"
	status=$?
	check "output past a file-size limit: the part that fits, then SIGXFSZ (153)" 153 "$(repeat x 1020)abcd"
	account qzx
	# An emulator's writes of its own, if any, go elsewhere than descriptor 1.
	local target
	for target in file pipe; do
		if [ $target = file ]; then
			traced "one write of the whole line to a $target" write "${cmd[@]}" >"$scratch/out" 2>/dev/null
		else
			traced "one write of the whole line to a $target" write "${cmd[@]}" 2>/dev/null > >(cat >/dev/null)
		fi &&
			expect "one write of the whole line to a $target" \
				diff <(grep -E '^[0-9]+ +write\(1,' "$scratch/trace" | sed 's/^[0-9]* *//' | tr -s ' ') - \
				<<<'write(1, "qzx\n", 4) = 4'
	done
}

declare -F "group_$group" >/dev/null || { echo "unknown group $group" >&2; exit 2; }
"group_$group"
finish
