#!/usr/bin/env bash
# Checks the stack guard that username.exe's start-up sets, through a fixture
# built the same way (fixtures/stack-guard.cpp), under Wine.
# usage: stack-guard.sh LOADER FIXTURE   (WINEPREFIX: a ready prefix)
set -u
loader=$1 fixture=$2
. "$(dirname "$0")/harness.sh"
export WINEDEBUG=-all

first=$("$loader" "$fixture") second=$("$loader" "$fixture")
# ff0a00 is what stands when the generator fails.
expect "the guard is random: $first, then $second" \
	bash -c '[ -n "$0" ] && [ "$0" != "$1" ] && [ "$0" != ff0a00 ] && [ "$1" != ff0a00 ]' "$first" "$second"

smashed=$("$loader" "$fixture" smash 2>&1)
status=$?
# Wine hands on the low byte of the exit code, 0xC0000409.
expect "a smashed guard ends the process at once: STATUS_STACK_BUFFER_OVERRUN (status $status, wanted 9), nothing printed" \
	bash -c '[ "$0" = 9 ] && [ -z "$1" ]' "$status" "$smashed"

finish
