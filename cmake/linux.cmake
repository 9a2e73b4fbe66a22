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
