// What a Windows console program's start-up does for it before main: the
// standard handles are in place.

#include <fcntl.h>
#include <unistd.h>

namespace {

// With descriptor 1 closed, a file that the account lookup opens would take
// its number and receive the line. Park a read-only /dev/null there: the
// number is taken and the write fails, as it must with no standard output.
// open takes the lowest free number, which is 0 when standard input is closed
// too; that one can stay as a /dev/null.
__attribute__((constructor)) void reserve_standard_output()
{
	if (fcntl(STDOUT_FILENO, F_GETFD) != -1)
		return;
	int taken = 0;
	while (taken != -1 && taken < STDOUT_FILENO)
		taken = open("/dev/null", O_RDONLY);
}

} // namespace
