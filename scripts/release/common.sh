# shellcheck shell=bash
# Sourced by the release's steps: how a step fails, the environment made from
# nothing that every build tool runs in, and the care a secret needs.
# A step sets step=NAME first; its messages start "scripts/package: " when
# scripts/package runs it (RELEASE_CALLER), else with its own name.
set -euo pipefail
umask 022
fail() { echo "${RELEASE_CALLER:-$step}: $1" >&2; exit 1; }

# Nothing of the builder's reaches the release: each tool runs in an
# environment made from nothing but the system's own folders on PATH (the
# compilers are named by path too), a home of its own (RELEASE_HOME), the
# caller's TMPDIR (scripts/package's is in its work folder), no git
# configuration but the commit's, the time zone (a zip stores local times), a
# locale whose tools' output a script can read, and the release's date.
clean=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="${RELEASE_HOME:-/nonexistent}" TMPDIR="${TMPDIR:-/tmp}" TZ=UTC LC_ALL=C.UTF-8
	GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1)
[ -z "${SOURCE_DATE_EPOCH:-}" ] || clean+=(SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH")

# without_pin: what a tool says, or a URI, with any PIN in it hidden.
without_pin() { LC_ALL=C sed -E 's/(pin-value=)[^;?&[:space:]]*/\1(hidden)/Ig'; }
# secret_file WHAT PATH: a file holding a secret, that only its owner reads.
secret_file() {
	[ -f "$2" ] || fail "no $1 file $2"
	[ "$(($(stat -L -c %#a -- "$2") & 077))" = 0 ] ||
		fail "$1 file $2 can be read by others: chmod go= it"
}
