# Linux on the architecture of cmake/posix-targets that USERNAME_TARGET names
# (its Debian name), with Debian's compiler for it. Where that is not this
# machine's, programs run under QEMU user mode, named outright so that nothing
# is registered on the machine, with the cross toolchain's own C library.
include(${CMAKE_CURRENT_LIST_DIR}/posix-targets.cmake)
# The checks that CMake builds read this file again, and need the name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES USERNAME_TARGET)
username_posix_target(debian "${USERNAME_TARGET}")
if(NOT target_debian)
	username_posix_targets(known)
	list(JOIN known ", " known)
	message(FATAL_ERROR "USERNAME_TARGET is '${USERNAME_TARGET}': name a row of cmake/posix-targets "
		"(${known}), as in: USERNAME_TARGET=arm64 cmake --preset linux")
endif()
# Named by path, so that no other on PATH takes its place.
set(CMAKE_CXX_COMPILER /usr/bin/${target_triplet}-g++)
if(NOT target_native)
	set(CMAKE_SYSTEM_NAME Linux)
	string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${target_triplet})
	set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${target_qemu} -L /usr/${target_triplet})
	set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
	set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
	set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
	set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
endif()

# The C library is the oldest that Debian's archive serves for the
# architecture (cmake/libc-packages), unpacked into the build tree and named
# to the compiler in place of Debian 12's, so that the program asks for no
# symbol newer than the row's glibc column: it then runs on every system of
# that C library or later. The checks that CMake builds take the same one.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES USERNAME_SYSROOT)
# A tree is configured again, and its root unpacked again, when the pins
# change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/libc-packages)
if(NOT DEFINED USERNAME_SYSROOT)
	set(USERNAME_SYSROOT ${CMAKE_BINARY_DIR}/libc)
	set(fetch_environment)
	if(USERNAME_DEB_CACHE)
		set(fetch_environment USERNAME_DEB_CACHE=${USERNAME_DEB_CACHE})
	endif()
	execute_process(COMMAND ${CMAKE_COMMAND} -E env ${fetch_environment}
			${CMAKE_CURRENT_LIST_DIR}/../scripts/sysroot unpack ${target_debian} ${USERNAME_SYSROOT}
		RESULT_VARIABLE unpacked)
	if(NOT unpacked EQUAL 0)
		message(FATAL_ERROR "no C library to build ${target_debian} against (scripts/sysroot, above)")
	endif()
endif()
set(CMAKE_SYSROOT ${USERNAME_SYSROOT})
if(target_native)
	set(libc_libraries ${USERNAME_SYSROOT}/usr/lib/${target_triplet})
else()
	set(libc_libraries ${USERNAME_SYSROOT}/usr/${target_triplet}/lib)
endif()
# username_toolchain_flags(VARIABLE FLAGS): FLAGS are this file's part of
# the cached VARIABLE (VARIABLE_INIT), which a tree's first configure step
# alone reads: where this file changed them since, they are replaced in the
# cache too, whatever else its user put there, so that the edit reaches an
# existing tree.
macro(username_toolchain_flags variable flags)
	set(${variable}_INIT "${flags}")
	if(DEFINED CACHE{${variable}} AND DEFINED CACHE{USERNAME_TOOLCHAIN_${variable}}
			AND NOT "$CACHE{USERNAME_TOOLCHAIN_${variable}}" STREQUAL "${flags}")
		string(REPLACE "$CACHE{USERNAME_TOOLCHAIN_${variable}}" "${flags}" username_flags "$CACHE{${variable}}")
		set_property(CACHE ${variable} PROPERTY VALUE "${username_flags}")
	endif()
	set(USERNAME_TOOLCHAIN_${variable} "${flags}" CACHE INTERNAL "cmake/linux.cmake's part of ${variable}")
endmacro()

# The driver looks for the start files and libraries in its own folders
# before the sysroot's: -B and -L put the sysroot's first.
foreach(username_kind IN ITEMS EXE SHARED MODULE)
	username_toolchain_flags(CMAKE_${username_kind}_LINKER_FLAGS "-B${libc_libraries} -L${libc_libraries}")
endforeach()
# A cross compiler reads the C library's headers from its own folder
# (/usr/TRIPLET/include) whatever the sysroot: its search list, that one
# folder replaced by the sysroot's, given outright. Found once; the checks
# that CMake builds are given it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES USERNAME_LIBC_INCLUDES)
if(NOT DEFINED USERNAME_LIBC_INCLUDES)
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} --sysroot=${USERNAME_SYSROOT} -xc++ -E -v /dev/null
		OUTPUT_QUIET ERROR_VARIABLE said COMMAND_ERROR_IS_FATAL ANY)
	string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" said "${said}")
	string(REPLACE "\n" ";" folders "${CMAKE_MATCH_1}")
	set(USERNAME_LIBC_INCLUDES)
	foreach(folder IN LISTS folders)
		string(STRIP "${folder}" folder)
		get_filename_component(folder "${folder}" REALPATH)
		if(folder STREQUAL "/usr/${target_triplet}/include")
			set(folder ${USERNAME_SYSROOT}/usr/${target_triplet}/include)
		endif()
		string(FIND "${folder}" "${USERNAME_SYSROOT}/" at)
		if(EXISTS ${folder}/stdio.h AND NOT at EQUAL 0)
			message(FATAL_ERROR "${CMAKE_CXX_COMPILER} would read the C library's headers in ${folder}, not in ${USERNAME_SYSROOT}")
		endif()
		string(APPEND USERNAME_LIBC_INCLUDES " -isystem ${folder}")
	endforeach()
endif()
username_toolchain_flags(CMAKE_CXX_FLAGS "-nostdinc -ffile-prefix-map=${USERNAME_SYSROOT}=/libc${USERNAME_LIBC_INCLUDES}")
