/* The least a program can do for the same answer: one account lookup and one
 * write. bench/run measures username against it. */
#include <pwd.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
	char records[1024];
	char line[257];
	struct passwd account;
	struct passwd *found = NULL;

	if (getpwuid_r(geteuid(), &account, records, sizeof records, &found) != 0 || found == NULL)
		return 1;
	size_t length = strlen(found->pw_name);
	if (length == 0 || length > 255)
		return 1;
	memcpy(line, found->pw_name, length);
	line[length] = '\n';
	return write(STDOUT_FILENO, line, length + 1) == (ssize_t)(length + 1) ? 0 : 1;
}
