#!/usr/bin/env bash
# Runs a command as root of a user and mount namespace of its own, a stand-in
# for the machine (scripts/as-namespace-root), with a binfmt_misc of
# its own that makes i386 programs fail as a kernel of KIND does:
#   refusing: hands them to an interpreter that is no program, so that their
#             exec fails with "Exec format error", as where the kernel does
#             not run them;
#   broken:   hands them to a missing interpreter, as an entry for an
#             emulator that is not installed does;
#   emulating: hands them to QEMU (qemu-i386), so that they run, as on a
#             kernel that runs them itself;
#   bare:     has no binfmt_misc mounted; i386 programs fare as here.
# So scripts/with-i386 can be made to take each of its paths, whichever this
# kernel takes. Exits 77, saying why, where the stand-in cannot be made.
# usage: stand-in-kernel.sh KIND COMMAND...
set -u
kind=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(dirname "$here")/scripts

if [ -z "${STAND_IN_KERNEL:-}" ]; then
	command -v unshare >/dev/null || { echo "unshare is not installed"; exit 77; }
	error=$("$scripts/as-namespace-root" true 2>&1) ||
		{ echo "no user namespace to stand in for the machine: $error"; exit 77; }
	STAND_IN_KERNEL=$kind exec "$scripts/as-namespace-root" "$0" "$kind" "$@"
fi

binfmt=/proc/sys/fs/binfmt_misc
case $kind in
bare) exec "$@" ;;
refusing)
	# Opened at registration (F), so the file can go at once.
	interpreter=$(mktemp)
	printf 'not a program\n' >"$interpreter"
	chmod +x "$interpreter"
	entry_end=$interpreter:F ;;
broken) entry_end=/usr/bin/qemu-i386-static: ;;
emulating) entry_end=/usr/bin/qemu-i386:F ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
error=$(mount -n -t binfmt_misc binfmt_misc "$binfmt" 2>&1) ||
	{ echo "no binfmt_misc in a user namespace (Linux 6.7 and later have one): $error"; exit 77; }
# The magic and mask of with-i386's own entry: every i386 executable.
magic=$(sed -n "s/^entry=':qemu-i386:M::\([^:]*:[^:]*:\).*'$/\1/p" "$scripts/with-i386")
printf ':stand-in-%s:M::%s%s' "$kind" "${magic:?no entry in scripts/with-i386}" "$entry_end" \
	>"$binfmt/register" || exit 1
[ "$kind" != refusing ] || rm -f "$interpreter"
exec "$@"
