# Reads cmake/identity: identity_KEY for each of its keys, and
# identity_downloads with {version} given as VERSION (or PROJECT_VERSION).
set(identity_keys name homepage releases downloads issues maintainer contact winget)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/identity identity_lines ENCODING UTF-8 REGEX "^[a-z]+[ \t]")
foreach(line IN LISTS identity_lines)
	string(REGEX MATCH "^([a-z]+)[ \t]+(.*[^ \t])" line "${line}")
	set(identity_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
# The Windows installer's tables hold text in one code page, and wixl
# takes nothing beyond ASCII: a value that it would refuse is refused here,
# for every package alike, rather than cut short.
foreach(key IN LISTS identity_keys)
	if(NOT identity_${key})
		message(FATAL_ERROR "cmake/identity names no ${key}")
	endif()
	string(REGEX MATCH "[^ -~]" beyond "${identity_${key}}")
	if(beyond)
		message(FATAL_ERROR "cmake/identity's ${key} (${identity_${key}}) holds a character beyond ASCII, "
			"which the Windows installer cannot hold: write it in ASCII")
	endif()
endforeach()
if(DEFINED VERSION)
	string(REPLACE "{version}" "${VERSION}" identity_downloads "${identity_downloads}")
else()
	string(REPLACE "{version}" "${PROJECT_VERSION}" identity_downloads "${identity_downloads}")
endif()
