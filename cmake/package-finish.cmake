# Runs after CPack has made the packages, so that their bytes depend on the
# files alone, not on the file system of the build tree: CPack counts each
# folder's size on disk into a .deb's Installed-Size (4096 bytes on ext4,
# about 40 on tmpfs) and stores a zip's files in the order the folder lists
# them; and a tarball stores the builder's owners and times.
set(unpacked ${CPACK_TOPLEVEL_DIRECTORY}/finish)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
	file(REMOVE_RECURSE ${unpacked})
	if(package MATCHES "\\.deb$")
		execute_process(COMMAND dpkg-deb --raw-extract ${package} ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
		# As Debian's tools count it: each file by its size in KiB rounded up,
		# every other entry (the root among them) as 1. The entries are
		# named from inside the folder, whose own path is never a pattern.
		execute_process(COMMAND find . -mindepth 1 "(" -path ./DEBIAN -prune ")" -o -printf "%y %s\n"
			WORKING_DIRECTORY ${unpacked} OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
		string(REPLACE "\n" ";" entries "${entries}")
		set(size 1)
		foreach(entry IN LISTS entries)
			if(entry MATCHES "^f ([0-9]+)$")
				math(EXPR size "${size} + (${CMAKE_MATCH_1} + 1023) / 1024")
			elseif(NOT entry STREQUAL "")
				math(EXPR size "${size} + 1")
			endif()
		endforeach()
		file(READ ${unpacked}/DEBIAN/control control)
		string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
		# One newline ends the paragraph; CPack leaves a blank line after it.
		string(REGEX REPLACE "\n+$" "\n" control "${control}")
		file(WRITE ${unpacked}/DEBIAN/control "${control}")
		# Every entry, the root folder too, dated SOURCE_DATE_EPOCH: dpkg-deb
		# only brings down times later than that, and a folder made now may
		# be earlier, for a commit dated ahead of this clock.
		if(DEFINED ENV{SOURCE_DATE_EPOCH})
			execute_process(COMMAND find . -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
				WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
		endif()
		# dpkg-deb stores the files in name order.
		execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${unpacked} ${package}
			OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
	elseif(package MATCHES "\\.zip$")
		file(MAKE_DIRECTORY ${unpacked})
		execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package}
			WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
		execute_process(COMMAND find . -type f -printf "%P\n"
			WORKING_DIRECTORY ${unpacked} OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
		string(REPLACE "\n" ";" files "${files}")
		list(REMOVE_ITEM files "")
		list(SORT files)
		file(REMOVE ${package})
		# Every time it stores (modified, accessed, changed) is
		# SOURCE_DATE_EPOCH, where that is set.
		execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${package} --format=zip -- ${files}
			WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
	elseif(package MATCHES "\\.tar\\.gz$")
		# A tarball's entries in name order, root's, dated SOURCE_DATE_EPOCH
		# (or the time of packing), with modes that no umask changes; gzip
		# stores no name or time.
		file(MAKE_DIRECTORY ${unpacked})
		execute_process(COMMAND tar -xzf ${package} WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
		set(date now)
		# One folder, named like the tarball.
		get_filename_component(folder ${package} NAME)
		string(REGEX REPLACE "\\.tar\\.gz$" "" folder ${folder})
		if(DEFINED ENV{SOURCE_DATE_EPOCH})
			set(date @$ENV{SOURCE_DATE_EPOCH})
		endif()
		execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+w,go-w,a+rX
				--mtime=${date} --format=gnu -c -- ${folder}
			COMMAND gzip -9n OUTPUT_FILE ${package}
			WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
	endif()
endforeach()
file(REMOVE_RECURSE ${unpacked})
