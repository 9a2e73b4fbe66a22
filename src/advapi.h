// The one account query the program needs: GetUserNameA, as Windows'
// ADVAPI32.dll spells it. Windows has it; elsewhere src/unix gives the same
// call over the account database.
#ifndef USERNAME_ADVAPI_H
#define USERNAME_ADVAPI_H

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// GetUserNameA, except that a name the ANSI code page cannot hold exactly is
// no name (src/win/advapi.cpp).
BOOL user_name(char *buffer, DWORD *size);
#else
#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;

// Copies the name of the effective user, zero byte included, into buffer,
// which holds *size bytes. On success *size is the bytes copied; when the
// name does not fit, nothing is written and *size is the bytes it needs.
BOOL GetUserNameA(char *buffer, DWORD *size);

// A name here is bytes, never converted, so the query's answer is exact.
inline BOOL user_name(char *buffer, DWORD *size)
{
	return GetUserNameA(buffer, size);
}
#endif

#endif
