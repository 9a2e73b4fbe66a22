/* The least a Windows console program does for the same answer: one
 * GetUserNameA and the line through stdio. bench/run measures username.exe
 * against it under Wine. */
#include <stdio.h>
#include <windows.h>

int main(void)
{
	char name[256];
	DWORD size = sizeof name;

	if (!GetUserNameA(name, &size))
		return 1;
	fputs(name, stdout);
	fputs("\n", stdout);
	return fflush(stdout) == 0 ? 0 : 1;
}
