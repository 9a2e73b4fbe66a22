#!/usr/bin/env bash
# Configures the project with a compiler that cannot guard the stack: the
# configure step must stop, saying why, and never build without the guard.
# usage: configure.sh SOURCE_DIR CXX_COMPILER
set -u
source=$1 compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/harness.sh"

# The compiler, but for the one option it refuses, as a compiler without it
# would.
printf '#!/bin/sh\nfor option; do [ "$option" != -fstack-protector-strong ] || { echo "error: unrecognized command-line option '\''$option'\''" >&2; exit 1; }; done\nexec %s "$@"\n' \
	"$compiler" >"$scratch/c++"
chmod +x "$scratch/c++"
cmake -S "$source" -B "$scratch/build" -DCMAKE_CXX_COMPILER="$scratch/c++" -DBUILD_TESTING=OFF \
	>"$scratch/log" 2>&1
status=$?
expect "a compiler without -fstack-protector-strong: configure fails, saying why" \
	bash -c '[ "$0" != 0 ] && grep -q "cannot build a function guarded by" "$1"' "$status" "$scratch/log"
[ "$status" != 0 ] || tail -n 20 "$scratch/log"
finish
