// Configure-time probe: a function that -fstack-protector-strong guards (it
// holds a local array), built and linked as the programs are.
#include <cstring>

__attribute__((noinline)) static void fill(char *line, const char *from)
{
	std::strcpy(line, from);
}

int main(int argc, char **argv)
{
	char line[64];
	fill(line, argv[0]);
	return line[argc];
}
