#!/usr/bin/env bash
# Reads back from a build's objects that each function holding a local array
# checks the stack guard: its code calls __stack_chk_fail. A weaker protector
# (-fstack-protector) guards only some of them and leaves the symbol imported.
# usage: guarded-functions.sh OBJDUMP OBJECT_DIR FUNCTION...
set -u
objdump=$1 objects=$2
shift 2
. "$(dirname "$0")/harness.sh"
needs "$objdump"

mapfile -t files < <(find "$objects" -name '*.o' -o -name '*.obj' | sort)
[ ${#files[@]} -gt 0 ] || { echo "no objects under $objects"; exit 1; }
# Each function (its name up to the parameters) whose code refers to it. A
# local label (.L, which RISC-V objects keep for the linker's relaxing) is a
# place inside the function, not another.
guarded=$("$objdump" -drC "${files[@]}" | awk '
	/^[0-9a-f]+ <\.L[^>]*>:$/ { next }
	/^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/(\(.*)?>:$/, "", name); next }
	/__stack_chk_fail/ { print name }' | sort -u)
for function; do
	expect "$function checks the stack guard" grep -qx "$function" <<<"$guarded"
done

finish
