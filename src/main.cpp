#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advapi.h"

int main()
{
	// The name's 256 bytes, zero byte included, and room for the line end,
	// so that the line goes out in one call and so in one write.
	char line[256 + 1];
	DWORD size = 256;

	if (GetUserNameA(line, &size) == 0)
		return EXIT_FAILURE;

	const std::size_t length = std::strlen(line);
	line[length] = '\n';
	const bool written = std::fwrite(line, 1, length + 1, stdout) == length + 1;
	// A failed write to a line-buffered stream can leave nothing for fflush
	// to report, but it always leaves the error flag.
	if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
		return EXIT_FAILURE;
	return EXIT_SUCCESS;
}
