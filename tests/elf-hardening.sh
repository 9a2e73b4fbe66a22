#!/usr/bin/env bash
# Reads back from a Linux executable (x86-64 or arm64) the hardening it is
# built with, where the executable shows it. usage: elf-hardening.sh EXECUTABLE
set -u
exe=$1
. "$(dirname "$0")/harness.sh"
header=$(readelf -hW "$exe") segments=$(readelf -lW "$exe") dynamic=$(readelf -dW "$exe") ||
	exit 1

expect "position-independent (PIE)" \
	bash -c 'grep -q "Type: *DYN" <<<"$0" && grep -q "FLAGS_1.*PIE" <<<"$1"' "$header" "$dynamic"
expect "symbols bound at start (BIND_NOW)" \
	grep -qE '\((FLAGS|FLAGS_1)\).*\<(BIND_NOW|NOW)\>' <<<"$dynamic"
expect "read-only relocations (GNU_RELRO)" grep -q GNU_RELRO <<<"$segments"
expect "stack not executable (GNU_STACK RW)" \
	grep -qE 'GNU_STACK( +0x[0-9a-f]+){5} RW ' <<<"$segments"
expect "stack protector in use (__stack_chk_fail)" \
	bash -c 'readelf --dyn-syms -W "$0" | grep -q " UND __stack_chk_fail"' "$exe"
# Where indirect branches may land is marked at each function's entry, and
# on arm64 the return address is signed there too.
case $(awk -F': *' '$1 ~ /Machine/ { print $2 }' <<<"$header") in
*X86-64*)
	expect "branch targets marked (main starts with endbr64)" \
		bash -c 'objdump -d --disassemble=main "$0" | grep -A1 "<main>:" | grep -q endbr64' "$exe" ;;
AArch64)
	what="return address signed (main starts with paciasp)"
	if command -v aarch64-linux-gnu-objdump >/dev/null; then
		expect "$what" bash -c 'aarch64-linux-gnu-objdump -d --disassemble=main "$0" |
			grep -A1 "<main>:" | grep -q paciasp' "$exe"
	else
		skip "$what" "aarch64-linux-gnu-objdump is not installed"
	fi ;;
*) fail "no check of branch protection for this machine" ;;
esac

finish
