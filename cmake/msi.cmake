# Makes the Windows installer of one username.exe: username.wxs, built by
# wixl, then the Environment table that puts the program's folder on the
# system Path (or the user's), which wixl has no element for, and what
# makes one package install per machine or, asked, per user.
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

include(${CMAKE_CURRENT_LIST_DIR}/msi-codes.cmake)
if(ARCH STREQUAL x64)
	set(program_files ProgramFiles64Folder)
	set(other_arch x86)
	set(win64 yes)
	set(other_win64 no)
	set(bits 64)
	set(template "x64;1033")
elseif(ARCH STREQUAL x86)
	set(program_files ProgramFilesFolder)
	set(other_arch x64)
	set(win64 no)
	set(other_win64 yes)
	set(bits 32)
	set(template "Intel;1033")
else()
	message(FATAL_ERROR "ARCH is x86 or x64, not ${ARCH}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/identity.cmake)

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
		-D "ProductName=username (${bits}-bit)" -D "Maintainer=${identity_maintainer}"
		-D Homepage=${identity_homepage} -D Issues=${identity_issues} -D Contact=${identity_contact}
		-D ComponentCode=${component_code} -D PathPartCode=${path_part_code} -D UserPathPartCode=${user_path_part_code}
		-D ProgramFilesFolder=${program_files} -D Win64=${win64} -D OtherWin64=${other_win64} -D Arch=${ARCH} -D OtherArch=${other_arch}
		-o username.msi ${CMAKE_CURRENT_LIST_DIR}/../src/win/username.wxs
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# Name "=-*PATH": the system variable (*), made if missing (=), and what was
# added taken off again on removal (-); "=-PATH", the user's, for an
# install per user; Value "[~];folder" appends. Written
# after the files are installed, taken off before they are removed. A value
# already there is not added again, and is taken off all the same: so the
# component that holds the row (PathPart) is left out where the folder was
# on Path before; an upgrade does as the version it replaces did, adding
# the part where that version added it (its registry value, read into
# PATHPARTADDED), and only then. So an administrator's own part stays,
# and one that an upgrade carries over goes with the last version.
file(WRITE ${work}/Environment.idt
	"Environment\tName\tValue\tComponent_\n"
	"s72\tl255\tL255\ts72\n"
	"Environment\tEnvironment\n"
	"Path\t=-*PATH\t[~];[INSTALLDIR]\tPathPart\n"
	"UserPath\t=-PATH\t[~];[INSTALLDIR]\tUserPathPart\n")
set(path_part_condition "PATHPARTADDED OR NOT (WIX_UPGRADE_DETECTED OR PathParts ~>< PathNeedle OR PathParts ~>< PathNeedleAsGiven OR PathParts ~<< PathNeedleExpandable OR PathParts ~<< PathNeedleExpandableAsGiven)")

# One folder for both architectures would hold one program for two
# products, and removing either would take it, and its part of Path, from
# the other. Windows Installer takes a folder property as it is written
# (CostFinalize only adds a final backslash), so a comparison of strings
# misses the same folder spelled otherwise; the file system does not. So
# AppSearch looks for a username.exe in the folder asked for (DrLocator,
# the folder given or the default, set before it), and an install that is
# neither an upgrade nor a repair is refused where one is there: the other
# architecture's, or a file that uninstall would otherwise take. And where
# the other architecture's registry value names the folder, letter case
# aside, once CostFinalize has resolved it: 32-bit Windows has no other.
file(WRITE ${work}/Signature.idt
	"Signature\tFileName\tMinVersion\tMaxVersion\tMinSize\tMaxSize\tMinDate\tMaxDate\tLanguages\n"
	"s72\tl255\tS20\tS20\tI4\tI4\tI4\tI4\tS255\n"
	"Signature\tSignature\n"
	"ProgramInFolder\tusername.exe\t\t\t\t\t\t\t\n")
file(WRITE ${work}/DrLocator.idt
	"Signature_\tParent\tPath\tDepth\n"
	"s72\tS72\tS255\tI2\n"
	"DrLocator\tSignature_\tParent\tPath\n"
	"ProgramInFolder\t\t[FolderToSearch]\t0\n")
set(refused "NOT Installed AND NOT WIX_UPGRADE_DETECTED AND (PROGRAMINFOLDER OR (VersionNT64 AND OTHERARCHDIR ~= INSTALLDIR))")

# The actions that wixl cannot write: type 51 sets a property to formatted
# text, type 19 stops the install with its message. First the context's
# own: its default folder (the user's own programs folder, where Windows 7
# and later put a per-user ProgramFilesFolder, named so that every Windows
# Installer finds it), its records and its Path (ALLUSERS is 1, or 2 where
# not yet resolved, per machine; empty per user). The Path folder is found
# once AppSearch has read a folder chosen before, as given (or the default
# without its final backslash, as Windows' own parts are written) and with
# the final backslash that CostFinalize will give it; Path as each part
# between separators (the raw value of a REG_EXPAND_SZ starts with #%).
file(WRITE ${work}/CustomAction.idt
	"Action\tType\tSource\tTarget\tExtendedType\n"
	"s72\ti2\tS72\tS255\tI4\n"
	"CustomAction\tAction\n"
	"DefaultFolderMachine\t51\tDefaultFolder\t[${program_files}]username\t\n"
	"DefaultFolderUser\t51\tDefaultFolder\t[LocalAppDataFolder]Programs\\username\t\n"
	"DefaultFolderEnded\t51\tDefaultFolderEnded\t[DefaultFolder]\\\t\n"
	"UserKey\t51\tUserKey\t\\${ARCH}\t\n"
	"FolderToSearchGiven\t51\tFolderToSearch\t[INSTALLDIR]\t\n"
	"FolderToSearchDefault\t51\tFolderToSearch\t[DefaultFolderEnded]\t\n"
	"RecordedFolderMachine\t51\tINSTALLDIR\t[MACHINEDIR]\t\n"
	"RecordedFolderUser\t51\tINSTALLDIR\t[USERDIR]\t\n"
	"OtherArchFolderMachine\t51\tOTHERARCHDIR\t[MACHINEOTHERDIR]\t\n"
	"OtherArchFolderUser\t51\tOTHERARCHDIR\t[USEROTHERDIR]\t\n"
	"PathPartAddedMachine\t51\tPATHPARTADDED\t[MACHINEPATHPART]\t\n"
	"PathPartAddedUser\t51\tPATHPARTADDED\t[USERPATHPART]\t\n"
	"PathValueMachine\t51\tPathValue\t[SYSTEMPATH]\t\n"
	"PathValueUser\t51\tPathValue\t[USERPATH]\t\n"
	"PathFolderGiven\t51\tPathFolder\t[INSTALLDIR]\t\n"
	"PathFolderDefault\t51\tPathFolder\t[DefaultFolderEnded]\t\n"
	"PathNeedleAsGiven\t51\tPathNeedleAsGiven\t;[PathFolder];\t\n"
	"PathNeedleExpandableAsGiven\t51\tPathNeedleExpandableAsGiven\t;#%[PathFolder];\t\n"
	"PathNeedleBare\t51\tPathNeedleAsGiven\t;[DefaultFolder];\t\n"
	"PathNeedleExpandableBare\t51\tPathNeedleExpandableAsGiven\t;#%[DefaultFolder];\t\n"
	"PathFolderEnded\t51\tPathFolder\t[PathFolder]\\\t\n"
	"PathParts\t51\tPathParts\t;[PathValue];\t\n"
	"PathNeedle\t51\tPathNeedle\t;[PathFolder];\t\n"
	"PathNeedleExpandable\t51\tPathNeedleExpandable\t;#%[PathFolder];\t\n"
	"UserFolder\t51\tINSTALLDIR\t[DefaultFolderEnded]\t\n"
	"InstallLocation\t51\tARPINSTALLLOCATION\t[INSTALLDIR]\t\n"
	"InstallRefused\t51\tInstallRefused\t[INSTALLDIR] holds username for the other architecture, or a username.exe that this installer did not put there: choose another folder with INSTALLDIR.\t\n"
	"SharedFolderRefused\t19\t\t[InstallRefused]\t\n")
# msibuild takes every word after an option as that option's: one call each.
foreach(table IN ITEMS Environment Signature DrLocator CustomAction)
	execute_process(COMMAND ${frozen_clock} ${msibuild_path} username.msi -i ${table}.idt
		WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Each action, its condition and its place, in both sequences: before
# AppSearch (50), after it, and after CostFinalize (1000).
set(custom_sequence
	"DefaultFolderMachine|ALLUSERS|30"
	"DefaultFolderUser|NOT ALLUSERS|31"
	"DefaultFolderEnded||32"
	"UserKey|NOT ALLUSERS|33"
	"FolderToSearchGiven|INSTALLDIR|40"
	"FolderToSearchDefault|NOT INSTALLDIR|41"
	"RecordedFolderMachine|ALLUSERS AND MACHINEDIR|51"
	"RecordedFolderUser|NOT ALLUSERS AND USERDIR|52"
	"OtherArchFolderMachine|ALLUSERS|53"
	"OtherArchFolderUser|NOT ALLUSERS|54"
	"PathPartAddedMachine|ALLUSERS|55"
	"PathPartAddedUser|NOT ALLUSERS|56"
	"PathValueMachine|ALLUSERS|57"
	"PathValueUser|NOT ALLUSERS|58"
	"PathFolderGiven|INSTALLDIR|60"
	"PathFolderDefault|NOT INSTALLDIR|61"
	"PathNeedleAsGiven|INSTALLDIR|62"
	"PathNeedleExpandableAsGiven|INSTALLDIR|63"
	# The default folder, given or not: a run with an interface resolves
	# INSTALLDIR before the install proper, which then has it given.
	"PathNeedleBare|NOT INSTALLDIR OR INSTALLDIR ~= DefaultFolderEnded|64"
	"PathNeedleExpandableBare|NOT INSTALLDIR OR INSTALLDIR ~= DefaultFolderEnded|65"
	"PathFolderEnded|NOT (PathFolder >> \"\\\")|66"
	"PathParts||67"
	"PathNeedle||68"
	"PathNeedleExpandable||69"
	# Per user, the folder is the user's own unless one was chosen: the
	# Directory table's default is per machine.
	"UserFolder|NOT ALLUSERS AND NOT INSTALLDIR|70"
	# The reason, as a property first, so that a log (msiexec /l*v) holds
	# it, whatever the interface shows of the message.
	"InstallRefused|${refused}|1009"
	"SharedFolderRefused|${refused}|1010"
	# Apps and features' InstallLocation: the folder, once resolved.
	"InstallLocation||1020")
set(custom_rows)
foreach(row IN LISTS custom_sequence)
	string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)$" row "${row}")
	foreach(sequence IN ITEMS InstallExecuteSequence InstallUISequence)
		list(APPEND custom_rows "INSERT INTO ${sequence} (Action, Condition, Sequence) VALUES ('${CMAKE_MATCH_1}', '${CMAKE_MATCH_2}', ${CMAKE_MATCH_3})")
	endforeach()
endforeach()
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
		"INSERT INTO AppSearch (Property, Signature_) VALUES ('PROGRAMINFOLDER', 'ProgramInFolder')"
		${custom_rows}
		"UPDATE Component SET Condition = 'ALLUSERS AND (${path_part_condition})' WHERE Component = 'PathPart'"
		"UPDATE Component SET Condition = 'NOT ALLUSERS AND (${path_part_condition})' WHERE Component = 'UserPathPart'"
		# Either context, per machine unless asked (MSIINSTALLPERUSER=1);
		# HKMU as Windows Installer writes it, -1 (wixl writes 4).
		"UPDATE Property SET Value = '2' WHERE Property = 'ALLUSERS'"
		"UPDATE Registry SET Root = -1 WHERE Root = 4"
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
			-s "username ${VERSION}" "${identity_maintainer}" "${template}" "{${package_code}}"
		WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(RENAME ${work}/username.msi ${OUTPUT})
file(REMOVE_RECURSE ${work})
