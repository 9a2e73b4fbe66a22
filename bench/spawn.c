/* Runs two commands in turn, ROUNDS times, the first of each round being
 * A and B by turns, so that a machine that drifts meets both alike. Prints
 * one line a round: A's wall time, then B's, in microseconds. The commands'
 * output goes to /dev/null; a command that fails stops the measuring.
 * usage: spawn ROUNDS COMMAND_A... -- COMMAND_B... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static posix_spawn_file_actions_t quiet;

static long long run(char **command)
{
	struct timespec start;
	struct timespec end;
	pid_t child;
	int status;

	clock_gettime(CLOCK_MONOTONIC, &start);
	if (posix_spawn(&child, command[0], &quiet, NULL, command, environ) != 0 ||
	    waitpid(child, &status, 0) != child) {
		perror(command[0]);
		exit(2);
	}
	clock_gettime(CLOCK_MONOTONIC, &end);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		(void)fprintf(stderr, "%s: failed (status %d)\n", command[0], status);
		exit(2);
	}
	return (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
}

int main(int argc, char **argv)
{
	int split = 2;
	while (split < argc && strcmp(argv[split], "--") != 0)
		split++;
	if (argc < 3 || split == 2 || split >= argc - 1) {
		(void)fputs("usage: spawn ROUNDS COMMAND_A... -- COMMAND_B...\n", stderr);
		return 2;
	}
	argv[split] = NULL;
	char **a = argv + 2;
	char **b = argv + split + 1;
	long rounds = strtol(argv[1], NULL, 10);

	posix_spawn_file_actions_init(&quiet);
	posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	for (long round = 0; round < rounds; round++) {
		long long a_us;
		long long b_us;
		if (round % 2 == 0) {
			a_us = run(a);
			b_us = run(b);
		} else {
			b_us = run(b);
			a_us = run(a);
		}
		printf("%lld %lld\n", a_us, b_us);
	}
	return 0;
}
