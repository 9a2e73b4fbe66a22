#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advapi.h"

int main()
{
	// The capacity the query is given, zero byte included.
	constexpr DWORD name_capacity = 256;
	// One more byte for the line end, so that the line goes out in one call
	// and so in one write.
	char line[name_capacity + 1];
	DWORD size = name_capacity;

	if (user_name(line, &size) == 0)
		return EXIT_FAILURE;
	const std::size_t length = std::strlen(line);
	// An empty name is no name: a script would take "" for a user. Nor is one
	// with a line end inside: a reader of the first line would take what
	// comes before it, perhaps another account's name.
	const auto line_end = [](char byte) { return byte == '\n' || byte == '\r'; };
	if (length == 0 || std::any_of(line, line + length, line_end))
		return EXIT_FAILURE;

	line[length] = '\n';
	const bool written = std::fwrite(line, 1, length + 1, stdout) == length + 1;
	// A failed write to a line-buffered stream can leave nothing for fflush
	// to report, but it always leaves the error flag.
	if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
		return EXIT_FAILURE;
	return EXIT_SUCCESS;
}
