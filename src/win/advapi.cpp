#include "../advapi.h"

#include <cwchar>

#include <lmcons.h>

// GetUserNameA answers in the ANSI code page. A name with characters that the
// code page lacks still comes back as a success, with "?" or a look-alike in
// their place: "Lukasz" for "Łukasz", which may be another account. Read back
// through the code page, the name must be the one GetUserNameW gives.
BOOL user_name(char *buffer, DWORD *size)
{
	WCHAR account[UNLEN + 1];
	DWORD account_size = UNLEN + 1;
	WCHAR read_back[UNLEN + 1];
	if (GetUserNameA(buffer, size) == 0 || GetUserNameW(account, &account_size) == 0 ||
		MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, buffer, -1, read_back, UNLEN + 1) == 0)
		return FALSE;
	return std::wcscmp(read_back, account) == 0 ? TRUE : FALSE;
}
