#include "../advapi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

BOOL GetUserNameA(char *buffer, DWORD *size)
{
	// Records of other name services can be far longer than a name: grow the
	// scratch space for as long as the lookup asks for more.
	std::size_t capacity = 1024;
	char *records = nullptr;
	passwd account{};
	passwd *found = nullptr;
	int error = ERANGE;
	while (error == ERANGE) {
		char *grown = static_cast<char *>(std::realloc(records, capacity));
		if (grown == nullptr)
			break;
		records = grown;
		error = getpwuid_r(geteuid(), &account, records, capacity, &found);
		capacity *= 2;
	}

	BOOL copied = 0;
	// A broken name service can say success and give no name.
	if (error == 0 && found != nullptr && found->pw_name != nullptr) {
		const std::size_t needed = std::strlen(found->pw_name) + 1;
		if (needed <= *size) {
			std::memcpy(buffer, found->pw_name, needed);
			copied = 1;
		}
		*size = static_cast<DWORD>(needed);
	}
	std::free(records);
	return copied;
}
