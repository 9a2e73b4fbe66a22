# Shared by the MinGW-w64 toolchain files, which set MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
# The -win32 compilers use Windows threads, so nothing needs libwinpthread.
# Named by path, so that no other on PATH takes their place.
set(CMAKE_CXX_COMPILER /usr/bin/${MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER /usr/bin/${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
