# Makes the Windows installer of one username.exe: username.wxs, built by
# wixl, then the Environment table that puts the program's folder on the
# system Path, which wixl has no element for.
# usage: cmake -D EXE=username.exe -D VERSION=1.0.0 -D ARCH=x86|x64
#              -D OUTPUT=username.msi -P msi.cmake
#
# The same bytes for the same program, version and architecture: the codes
# that wixl would pick at random are fixed or derived from them, and every
# time it stores (the summary's, the cabinet's) is SOURCE_DATE_EPOCH where
# that is set. wixl and msibuild read the clock themselves, so they run
# under faketime, with a clock that stands still however long they take.
foreach(input IN ITEMS EXE VERSION ARCH OUTPUT)
	if(NOT DEFINED ${input})
		message(FATAL_ERROR "msi.cmake needs -D ${input}=...")
	endif()
endforeach()
foreach(tool IN ITEMS wixl msibuild faketime)
	find_program(${tool}_path ${tool})
	if(NOT ${tool}_path)
		message(FATAL_ERROR "making the installer needs ${tool} (Debian packages wixl, msitools, faketime)")
	endif()
endforeach()

# Each architecture's upgrade code never changes: it is how a newer username
# finds and replaces an older one of its architecture, and only that one, so
# that the 32-bit and the 64-bit program live side by side. The x86 one is
# the code every installer had before the two were parted (the first home
# is 32-bit Windows); tests/msi.sh holds both.
set(upgrade_code_x86 5D3C1B0E-3F0A-4B39-9A57-1F6A0B8E2C41)
set(upgrade_code_x64 E94123FB-54D5-475B-928C-3753341BA0EF)
# The other codes are names under one fixed namespace (the x86 code), so that
# they keep the values they had.
set(namespace ${upgrade_code_x86})
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
# A component keeps its code while its file keeps its place: every version
# of one architecture shares it.
string(UUID component_code NAMESPACE ${namespace} NAME "component ${ARCH}" TYPE SHA1 UPPER)
if(ARCH STREQUAL x64)
	set(program_files ProgramFiles64Folder)
	set(win64 yes)
	set(other_win64 no)
	set(bits 64)
	set(template "x64;1033")
elseif(ARCH STREQUAL x86)
	set(program_files ProgramFilesFolder)
	set(win64 no)
	set(other_win64 yes)
	set(bits 32)
	set(template "Intel;1033")
else()
	message(FATAL_ERROR "ARCH is x86 or x64, not ${ARCH}")
endif()
set(upgrade_code ${upgrade_code_${ARCH}})

# The File table gives the program the version and language of its version
# resource: Windows Installer replaces a versioned file only with a newer
# one, and keeps one on disk rather than overwrite it with a file that the
# package calls unversioned. VS_FIXEDFILEINFO follows its signature
# 0xFEEF04BD: the structure's version, then the file version, two 32-bit
# words, high (major, minor) then low (patch, build), each little-endian.
file(READ ${EXE} exe HEX)
string(FIND "${exe}" bd04effe fixed)
math(EXPR odd "${fixed} % 2")
if(fixed LESS 0 OR odd)
	message(FATAL_ERROR "${EXE} has no version resource")
endif()
set(file_version)
foreach(word IN ITEMS 20 16 28 24)
	math(EXPR at "${fixed} + ${word}")
	string(SUBSTRING "${exe}" ${at} 4 half)
	string(REGEX REPLACE "(..)(..)" "\\2\\1" half ${half})
	math(EXPR half "0x${half}")
	list(APPEND file_version ${half})
endforeach()
list(JOIN file_version . file_version)
# The language that the translation table names: its value follows the key
# "Translation" (UTF-16, 24 bytes) and the header before it (6 bytes),
# padded to 32 bits.
string(FIND "${exe}" 5400720061006e0073006c006100740069006f006e000000 key)
if(key LESS 0)
	message(FATAL_ERROR "${EXE} has no translation table")
endif()
math(EXPR at "${key} + 52")
string(SUBSTRING "${exe}" ${at} 4 language)
string(REGEX REPLACE "(..)(..)" "\\2\\1" language ${language})
math(EXPR language "0x${language}")
unset(exe)
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)

# wixl takes the file from its own folder (it refuses absolute paths).
set(work ${OUTPUT}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY_FILE ${EXE} ${work}/username.exe)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} username.exe
		WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endif()
# -f: the clock stands at that time; without it, it runs on from there.
set(frozen_clock ${CMAKE_COMMAND} -E env TZ=UTC ${faketime_path} -f ${stamp})
execute_process(COMMAND ${frozen_clock} ${wixl_path} --arch ${ARCH}
		-D Version=${VERSION} -D UpgradeCode=${upgrade_code} -D ProductCode=${product_code}
		-D "ProductName=username (${bits}-bit)"
		-D ComponentCode=${component_code} -D ProgramFilesFolder=${program_files} -D Win64=${win64} -D OtherWin64=${other_win64}
		-o username.msi ${CMAKE_CURRENT_LIST_DIR}/../src/win/username.wxs
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# Name "=-*PATH": the system variable (*), made if missing (=), and what was
# added taken off again on removal (-); Value "[~];folder" appends. Written
# after the files are installed, taken off before they are removed.
file(WRITE ${work}/Environment.idt
	"Environment\tName\tValue\tComponent_\n"
	"s72\tl255\tL255\ts72\n"
	"Environment\tEnvironment\n"
	"Path\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
# msibuild takes every word after an option as that option's: one call each.
execute_process(COMMAND ${frozen_clock} ${msibuild_path} username.msi -i Environment.idt
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${frozen_clock} ${msibuild_path} username.msi -q
		"INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
		"INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
		# An older version is removed once the new one's files, Path part
		# and registry value are in, and before the new one is registered,
		# in the same transaction: right after InstallExecute, one of the
		# places Windows Installer allows (ICE63). The program (one
		# component, in one place, in every version) stays, and so does its
		# part of Path, instead of being taken off and put back: taken off
		# first, Wine's installer leaves its separator behind, and an empty
		# part of Path stops Wine's Command Prompt finding commands. The
		# newer program replaces the older one when the file is compared, by
		# its version, the older still being there. Removed after the new
		# one is registered (after InstallFinalize, say), the older one
		# takes with it, under Wine, the registration of the upgrade code,
		# and a later downgrade or upgrade no longer finds the newer one.
		"INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('InstallExecute', 6050)"
		"UPDATE InstallExecuteSequence SET Sequence = 6060 WHERE Action = 'RemoveExistingProducts'"
		# One folder for both architectures would hold one program for two
		# products, and removing either would take it, and its part of Path,
		# from the other: an install into the folder that the other
		# architecture remembers is refused (an error action, which wixl
		# cannot write). Once CostFinalize has resolved the folder, with its
		# final backslash; letter case aside. 32-bit Windows has no other.
		"INSERT INTO CustomAction (Action, Type, Target) VALUES ('SharedFolderRefused', 19, 'username for the other architecture is installed in [INSTALLDIR]: choose another folder with INSTALLDIR.')"
		"INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('SharedFolderRefused', 'VersionNT64 AND NOT Installed AND OTHERARCHDIR ~= INSTALLDIR', 1010)"
		"INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('SharedFolderRefused', 'VersionNT64 AND NOT Installed AND OTHERARCHDIR ~= INSTALLDIR', 1010)"
		"UPDATE File SET Version = '${file_version}', Language = '${language}' WHERE File = 'username.exe'"
		# Windows Installer uses a file's hash only for an unversioned one.
		"DELETE FROM MsiFileHash"
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
# The package code names the package: a different one for every different
# package (a development build and a signed release of one version too),
# the same for the same bytes. So it is derived from the whole package, made
# first with a code of nothing, then given its own.
foreach(pass IN ITEMS first own)
	if(pass STREQUAL first)
		set(package_code 00000000-0000-0000-0000-000000000000)
	else()
		file(SHA256 ${work}/username.msi package_hash)
		string(UUID package_code NAMESPACE ${namespace} NAME "package ${package_hash}" TYPE SHA1 UPPER)
	endif()
	execute_process(COMMAND ${frozen_clock} ${msibuild_path} username.msi
			-s "username ${VERSION}" "The username developers" "${template}" "{${package_code}}"
		WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(RENAME ${work}/username.msi ${OUTPUT})
file(REMOVE_RECURSE ${work})
