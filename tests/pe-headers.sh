#!/usr/bin/env bash
# Checks what a Windows machine sees of username.exe before running it.
# usage: pe-headers.sh EXECUTABLE FORMAT VERSION [signed]
#   FORMAT: PE32 or PE32+; signed: it must carry an Authenticode signature
set -u
exe=$1 format=$2 version=$3 signed=${4:-}
headers=$(x86_64-w64-mingw32-objdump -p "$exe") || exit 1
sections=$(x86_64-w64-mingw32-objdump -h "$exe") || exit 1
. "$(dirname "$0")/harness.sh"

# same WHAT FOUND WANTED
same() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: found '$2'"; fi; }

same "format $format" "$(awk '$1 == "Magic" { print $3 }' <<<"$headers")" "($format)"
same "console subsystem" "$(awk '$1 == "Subsystem" { print $2 }' <<<"$headers")" 00000003
# The oldest Windows it says it runs on, as the README gives them: XP and,
# 64-bit, Server 2003 x64.
wanted=5.1
[ "$format" = PE32+ ] && wanted=5.2
declared=$(awk '$1 == "MajorSubsystemVersion" { major = $2 } $1 == "MinorSubsystemVersion" { print major "." $2 }' <<<"$headers")
same "subsystem version $wanted" "$declared" "$wanted"
# The import table names each DLL, then the functions taken from it.
imports=$(awk '/DLL Name:/ { dll = $3 } /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $NF }' <<<"$headers")
# windows-imports' rows for this format, each with the oldest Windows that
# has the function: exactly what the executable imports.
rows=$(awk -v format="$format" '!/^#/ && NF && (NF == 3 || $4 == format) { print $1, $2, $3 }' \
	"$(dirname "$0")/windows-imports")
same "its imports are windows-imports' rows for $format" \
	"$(comm -3 <(sort <<<"$imports") <(cut -d' ' -f2- <<<"$rows" | sort) |
		sed 's/^\t\(.*\)/\1 not imported/; /not imported$/!s/$/ not in the table/' | tr '\n' ';')" ""
# The loader refuses a program that imports what its Windows lacks, and one
# that declares a newer Windows than it needs turns away some that can run
# it: the declared version is its newest import's, or, 64-bit, that of the
# first 64-bit Windows (5.2), where that is newer.
oldest=0
[ "$format" = PE32+ ] && oldest=5.2
newest=$({ echo "$oldest"; cut -d' ' -f1 <<<"$rows"; } | sort -V | tail -n 1)
same "the declared version is its newest import's, $newest" "$declared" "$newest"
# The W variant only checks the name that the A variant gives.
same "GetUserNameA from ADVAPI32.dll, and GetUserNameW beside it" \
	"$(grep ' GetUserName' <<<"$imports")" $'ADVAPI32.dll GetUserNameA\nADVAPI32.dll GetUserNameW'
# A cryptographic provider loads nine more DLLs at every start under Wine.
same "no cryptographic provider: no Crypt* import" "$(grep ' Crypt' <<<"$imports")" ""
same "only system DLLs imported" \
	"$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | grep -Evix 'KERNEL32\.dll|ADVAPI32\.dll|msvcrt\.dll')" ""
# Address space randomisation, with the relocations it needs, and no data that
# can run or code that can be written.
flags=$(awk '/^DllCharacteristics/ { on = 1; next } on && NF == 1 { print $1; next } { on = 0 }' <<<"$headers" | sort | tr '\n' ' ')
wanted="DYNAMIC_BASE NX_COMPAT "
[ "$format" = PE32+ ] && wanted="DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT "
same "DllCharacteristics $wanted" "$flags" "$wanted"
same "a relocation section" "$(awk '$2 == ".reloc" { print $2 }' <<<"$sections")" .reloc
# objdump marks a section that can run CODE, and one that cannot be written READONLY.
same "no section both writable and executable" \
	"$(grep -E '(^|[ ,])CODE' <<<"$sections" | grep -v READONLY)" ""
# Resources: type 24 (RT_MANIFEST) with id 1 is the manifest Windows reads at
# start; it is UTF-8 text, the version strings UTF-16.
same "a manifest resource: type 24, id 1" \
	"$(sed -n '/Resource Directory section/,/^ Resources start/p' <<<"$headers" |
		awk '/Entry: ID:/ { match($0, /^[0-9a-f]+ +/); sub(",", "", $4) }
			/Entry: ID:/ && RLENGTH == 6 { type = $4 }
			/Entry: ID:/ && RLENGTH == 8 && type == "0x000018" { print type, $4 }')" \
	"0x000018 0x000001"
# The whole element: uiAccess="true" keeps an unsigned program from starting.
same "manifest runs asInvoker, without UI access" \
	"$(grep -ao '<requestedExecutionLevel[^>]*>' "$exe")" \
	'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
# The Windows versions the README says the manifest names: Vista, 7, 8, 8.1,
# and 10 and 11 (one id).
same "manifest names Windows Vista to 11 as supported" \
	"$(grep -ao '<supportedOS Id="{[-0-9a-f]*}"/>' "$exe" | grep -o '{[^}]*}' | tr '\n' ' ')" \
	"{e2011457-1546-43c5-a5fe-008deee3d3f0} {35138b9a-5d96-4fbd-8e2d-a2440225f93a} {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38} {1f676c76-80e1-4239-95bb-83d0f6d0da78} {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a} "
# What Explorer's Details tab shows: the version resource's strings, each
# name then its value, in the string table that the translation table names
# (language and code page), where VerQueryValue looks for them. Its value
# follows the key "Translation" and the Var header (6 bytes) padded to 32 bits.
strings=$(x86_64-w64-mingw32-strings -el "$exe" | sed -n '/^StringFileInfo$/,/^VarFileInfo$/p')
key=$(LC_ALL=C grep -obUaP 'T\x00r\x00a\x00n\x00s\x00l\x00a\x00t\x00i\x00o\x00n\x00\x00\x00' "$exe" | cut -d: -f1)
same "the string table is the one the translation table names" \
	"$(sed -n 2p <<<"$strings" | tr 'A-F' 'a-f')" \
	"$([ -n "$key" ] && od -An -v -tu2 -j $((key - 6 + 32)) -N 4 "$exe" | awk '{ printf "%04x%04x", $1, $2 }')"
same "version resource strings: the makers, product username, its description, version $version, file username.exe, the copyright" \
	"$(sed '1,2d;$d' <<<"$strings")" \
	"CompanyName
The username developers
ProductName
username
FileDescription
Print the logon name of the user the process runs as
FileVersion
$version
ProductVersion
$version
OriginalFilename
username.exe
InternalName
username
LegalCopyright
$(grep -m 1 '^Copyright ' "$(dirname "$0")/../LICENSE")"
# The numbers that Windows' version functions and Explorer read: the fixed
# file information after its signature 0xFEEF04BD, each version two 32-bit
# words, high (major, minor) then low (patch, build), each 16-bit half low first.
signature=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | cut -d: -f1)
same "version numbers say $version.0 (file, then product)" \
	"$(od -An -v -tu2 -j $((${signature:-0} + 8)) -N 16 "$exe" |
		awk '{ printf "%s.%s.%s.%s %s.%s.%s.%s", $2, $1, $4, $3, $6, $5, $8, $7 }')" \
	"$version.0 $version.0"

# Stripped, as shipped, and within the size that bench/run allows.
coff=$(($(od -An -tu4 -j 60 -N 4 "$exe") + 4))
same "no symbol table (COFF PointerToSymbolTable and NumberOfSymbols 0)" \
	"$(od -An -tu4 -j $((coff + 8)) -N 8 "$exe" | xargs)" "0 0"
size=$(stat -c %s "$exe")
expect "$size bytes, at most 32768" test "$size" -le 32768

# The certificate table (data directory 4, a file offset): none unsigned;
# signed, one PKCS#7 signature (WIN_CERTIFICATE revision 0x0200, type 2) that
# ends the file, where Authenticode wants it.
read -r table_offset table_size < <(awk '$1 == "Entry" && $2 == 4 { print $3, $4 }' <<<"$headers")
# (An entry not found reads as 1 1, which no check takes.)
table_offset=$((16#${table_offset:-1})) table_size=$((16#${table_size:-1}))
if [ -z "$signed" ]; then
	same "no certificate table" "$table_offset $table_size" "0 0"
else
	same "a certificate table that ends the file" "$((table_offset + table_size))" "$size"
	same "holding one PKCS#7 signature" \
		"$(od -An -tu4 -j "$table_offset" -N 4 "$exe" | xargs) $(od -An -tx2 -j $((table_offset + 4)) -N 4 "$exe" | xargs)" \
		"$table_size 0200 0002"
fi

finish
