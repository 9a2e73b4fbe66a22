/* Runs two commands in turn, ROUNDS times, the first of each round being
 * A and B by turns, so that a machine that drifts meets both alike. Prints
 * one line a round: A's time, then B's, in microseconds. The commands'
 * output goes to /dev/null; a command that fails stops the measuring.
 *
 * The time is the wall time, or with --cpu the CPU time (user and system)
 * of the command and of every process of it that was waited for: what the
 * run cost, without the time it spent waiting for a processor that other
 * work held. With --cpu=PID, also the CPU time that process PID spent while
 * the command ran (a server that the command's requests keep busy).
 * usage: spawn [--cpu[=PID]] ROUNDS COMMAND_A... -- COMMAND_B... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static posix_spawn_file_actions_t quiet;
static int cpu;
static const char *server;

static long long us(struct timeval t)
{
	return t.tv_sec * 1000000LL + t.tv_usec;
}

/* The time that the server has run on a processor, in microseconds; the
 * scheduler counts it in nanoseconds, where the CPU times of /proc/PID/stat
 * come in ticks of 10 ms. */
static long long server_us(void)
{
	char path[64];
	long long ns = 0;
	(void)snprintf(path, sizeof path, "/proc/%s/schedstat", server);
	FILE *file = fopen(path, "r");
	if (file == NULL || fscanf(file, "%lld", &ns) != 1) {
		perror(path);
		exit(2);
	}
	(void)fclose(file);
	return ns / 1000;
}

static long long run(char **command)
{
	struct timespec start;
	struct timespec end;
	struct rusage usage;
	long long server_start = server ? server_us() : 0;
	pid_t child;
	int status;

	clock_gettime(CLOCK_MONOTONIC, &start);
	if (posix_spawn(&child, command[0], &quiet, NULL, command, environ) != 0 ||
	    wait4(child, &status, 0, &usage) != child) {
		perror(command[0]);
		exit(2);
	}
	clock_gettime(CLOCK_MONOTONIC, &end);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		(void)fprintf(stderr, "%s: failed (status %d)\n", command[0], status);
		exit(2);
	}
	if (cpu)
		return us(usage.ru_utime) + us(usage.ru_stime) + (server ? server_us() - server_start : 0);
	return (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
}

int main(int argc, char **argv)
{
	if (argc > 1 && strncmp(argv[1], "--cpu", 5) == 0) {
		cpu = 1;
		if (argv[1][5] == '=')
			server = argv[1] + 6;
		else if (argv[1][5] != '\0')
			argc = 0;
		argv++;
		argc--;
	}
	int split = 2;
	while (split < argc && strcmp(argv[split], "--") != 0)
		split++;
	if (argc < 3 || split == 2 || split >= argc - 1) {
		(void)fputs("usage: spawn [--cpu[=PID]] ROUNDS COMMAND_A... -- COMMAND_B...\n", stderr);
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
