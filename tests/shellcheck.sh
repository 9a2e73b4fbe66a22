#!/usr/bin/env bash
# Lints every shell script of the project, as clang-tidy does the C++: those
# that name a shell on their first line, and those sourced (*.sh).
# usage: shellcheck.sh SOURCE_DIR
set -u
cd "$1" || exit 1
. tests/harness.sh
needs shellcheck
scripts=()
while IFS= read -r -d '' file; do
	case $file in
	*.sh) scripts+=("$file") ;;
	*) head -n 1 "$file" | grep -Eq '^#!.*\b(ba)?sh$' && scripts+=("$file") ;;
	esac
done < <(find . \( -name .git -o -path ./build \) -prune -o -type f -print0)
expect "shellcheck --severity=warning finds nothing in the ${#scripts[@]} shell scripts" \
	shellcheck --severity=warning "${scripts[@]}"
finish
