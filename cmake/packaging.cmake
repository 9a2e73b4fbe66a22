# CPack: a Debian package of the POSIX build, a zip of each Windows build.
set(CPACK_PACKAGE_NAME username)
set(CPACK_PACKAGE_VENDOR "The username developers")
set(CPACK_PACKAGE_CONTACT "The username developers <username@users.noreply.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT WIN32)
	# username.exe is linked stripped (-s), and stripping it again would
	# break a signature given to it.
	set(CPACK_STRIP_FILES ON)
endif()

if(WIN32)
	set(CPACK_GENERATOR ZIP)
	set(CPACK_SYSTEM_NAME windows-${windows_arch})
	# Unpacked, it is one folder named like the zip.
	set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
	find_program(DPKG_DEB dpkg-deb)
	# Without dpkg, a tarball of the same tree.
	set(CPACK_GENERATOR TGZ)
endif()
if(DPKG_DEB)
	set(CPACK_GENERATOR DEB)
	set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
	set(CPACK_DEBIAN_PACKAGE_SECTION utils)
	set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
	if(CMAKE_CROSSCOMPILING)
		# dpkg-shlibdeps reads the installed libc6 of the package's
		# architecture, which a cross build does not have: the C library
		# version is the highest that the program's symbols need.
		set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
		set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/deb-depends.cmake)
		file(GENERATE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT "
execute_process(COMMAND [==[${CMAKE_READELF}]==] --version-info -W [==[$<TARGET_FILE:username>]==]
	OUTPUT_VARIABLE needs COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL \"GLIBC_[0-9.]+\" versions \"\${needs}\")
list(TRANSFORM versions REPLACE GLIBC_ \"\")
list(SORT versions COMPARE NATURAL ORDER DESCENDING)
list(GET versions 0 newest)
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"libc6 (>= \${newest})\")
")
	else()
		set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
	endif()
	set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the logon name of the user the process runs as")
	set(CPACK_PACKAGE_DESCRIPTION "username writes the name of the account of the effective user ID,
as the system's name services know it, alone on one line. Arguments are
ignored, standard input is never read, no environment variable changes the
name, nothing is written to standard error, and it exits with status 1 when
the name cannot be found, printing nothing, or when standard output does not
take the whole line.")
	# Debian wants compressed manual pages, a copyright file and a changelog;
	# cmake --install keeps the plain page.
	configure_file(cmake/deb-finish.cmake.in deb-finish.cmake @ONLY)
	set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/deb-finish.cmake)
endif()

set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-finish.cmake)

include(CPack)
