# Reads the table of POSIX targets (cmake/posix-targets), one row per
# architecture.
set(USERNAME_POSIX_TARGETS_TABLE ${CMAKE_CURRENT_LIST_DIR}/posix-targets)
# A tree made from its rows is configured again when they change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${USERNAME_POSIX_TARGETS_TABLE})
set(username_target_columns debian triplet rpm qemu machine class order float hardening glibc)

# username_posix_targets(OUT): the Debian names of every row, in the table's
# order.
function(username_posix_targets out)
	file(STRINGS ${USERNAME_POSIX_TARGETS_TABLE} rows REGEX "^[^#]")
	set(names)
	foreach(row IN LISTS rows)
		string(REGEX MATCH "^[^ \t]+" name "${row}")
		list(APPEND names ${name})
	endforeach()
	set(${out} ${names} PARENT_SCOPE)
endfunction()

# username_posix_target(COLUMN VALUE): for the row whose COLUMN is VALUE,
# target_COLUMN for each column (target_hardening a list), and target_native
# true where it is this machine's processor; target_debian empty where no row
# is.
macro(username_posix_target column value)
	file(STRINGS ${USERNAME_POSIX_TARGETS_TABLE} username_rows REGEX "^[^#]")
	list(FIND username_target_columns ${column} username_column)
	foreach(username_column_name IN LISTS username_target_columns)
		set(target_${username_column_name} "")
	endforeach()
	foreach(username_row IN LISTS username_rows)
		string(REGEX REPLACE "[ \t]+" ";" username_fields "${username_row}")
		list(GET username_fields ${username_column} username_field)
		if(username_field STREQUAL "${value}")
			foreach(username_column_name IN LISTS username_target_columns)
				list(POP_FRONT username_fields target_${username_column_name})
			endforeach()
			break()
		endif()
	endforeach()
	if(target_hardening STREQUAL "-")
		set(target_hardening "")
	endif()
	string(REPLACE "," ";" target_hardening "${target_hardening}")
	# The triplet's processor is uname's for every row but 32-bit arm's.
	string(REGEX MATCH "^[^-]+" username_processor "${target_triplet}")
	if(target_debian AND username_processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
		set(target_native TRUE)
	else()
		set(target_native FALSE)
	endif()
endmacro()

# username_posix_hardening(OUT): every option of the hardening column, once.
function(username_posix_hardening out)
	username_posix_targets(names)
	set(options)
	foreach(name IN LISTS names)
		username_posix_target(debian ${name})
		list(APPEND options ${target_hardening})
	endforeach()
	list(REMOVE_DUPLICATES options)
	set(${out} ${options} PARENT_SCOPE)
endfunction()
