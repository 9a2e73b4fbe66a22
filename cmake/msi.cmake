# Makes the Windows installer of one username.exe: username.wxs, built by
# wixl, then the Environment table that puts the program's folder on the
# system Path, which wixl has no element for.
# usage: cmake -D EXE=username.exe -D VERSION=1.0.0 -D ARCH=x86|x64
#              -D OUTPUT=username.msi -P msi.cmake
#
# The same bytes for the same program, version and architecture: the codes
# that wixl would pick at random are derived from them, and every time it
# stores (the summary's, the cabinet's) is SOURCE_DATE_EPOCH where that is
# set. wixl reads the clock itself, so it runs under faketime.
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

# Never changes: it is how a newer username finds and replaces an older
# one. The other codes are named under it.
set(upgrade_code 5D3C1B0E-3F0A-4B39-9A57-1F6A0B8E2C41)
string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${upgrade_code} NAME "package ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
# A component keeps its code while its file keeps its place: every version
# of one architecture shares it.
string(UUID component_code NAMESPACE ${upgrade_code} NAME "component ${ARCH}" TYPE SHA1 UPPER)
if(ARCH STREQUAL x64)
	set(program_files ProgramFiles64Folder)
	set(win64 yes)
	set(template "x64;1033")
elseif(ARCH STREQUAL x86)
	set(program_files ProgramFilesFolder)
	set(win64 no)
	set(template "Intel;1033")
else()
	message(FATAL_ERROR "ARCH is x86 or x64, not ${ARCH}")
endif()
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
		-D ComponentCode=${component_code} -D ProgramFilesFolder=${program_files} -D Win64=${win64}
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
		# An older version is removed after the new one is in: the program
		# (one component, in one place, in every version) stays, and so does
		# its part of Path, instead of being taken off and put back. Taken off
		# first, Wine's installer leaves its separator behind, and an empty
		# part of Path there stops the Command Prompt finding commands.
		"UPDATE InstallExecuteSequence SET Sequence = 6700 WHERE Action = 'RemoveExistingProducts'"
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${frozen_clock} ${msibuild_path} username.msi
		-s "username ${VERSION}" "The username developers" "${template}" "{${package_code}}"
	WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${work}/username.msi ${OUTPUT})
file(REMOVE_RECURSE ${work})
