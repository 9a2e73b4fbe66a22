// What a Windows console program's start-up does for it before main: the
// standard handles are in place.

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// With descriptor 1 closed, a file that the account lookup opens would take
// its number and receive the line. Park a read-only /dev/null there: the
// number is taken and the write fails, as it must with no standard output.
__attribute__((constructor)) void reserve_standard_output()
{
	if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF)
		return;
	const int placeholder = open("/dev/null", O_RDONLY);
	if (placeholder != -1 && placeholder != STDOUT_FILENO) {
		dup2(placeholder, STDOUT_FILENO);
		close(placeholder);
	}
}

} // namespace
