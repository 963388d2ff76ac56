/* Runs one program and prints what it cost:
 *
 *   spawn [-i FILE] [-o FILE] [-t SECONDS] PROGRAM [ARG...]
 *
 * prints "WALL_S USER_S SYS_S MAXRSS_KIB STATUS" on standard error once the
 * program has ended. Standard input comes from FILE (-i, default /dev/null),
 * standard output goes to FILE (-o, default /dev/null). With -t the program
 * is killed after SECONDS, and STATUS reads 137.
 *
 * The child is forked from this small process rather than from the
 * benchmark's Python: the kernel keeps the largest resident size a process
 * had before exec in its ru_maxrss, so a child of Python starts at Python's
 * size (/bin/true reads about 10 MiB that way). Here the floor is this
 * program's own pages, about 1 MiB. ru_maxrss is also the largest of the
 * program's descendants, so a shell running two commands reads the larger.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t child;

static void onAlarm(int sig) {
  (void)sig;
  kill(child, SIGKILL);
}

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  unsigned limit = 0;
  int opt;
  while ((opt = getopt(argc, argv, "+i:o:t:")) != -1) {
    if (opt == 'i') {
      in = optarg;
    } else if (opt == 'o') {
      out = optarg;
    } else if (opt == 't') {
      limit = (unsigned)strtoul(optarg, NULL, 10);
    } else {
      return 2;
    }
  }
  if (optind >= argc) {
    fprintf(stderr, "usage: spawn [-i FILE] [-o FILE] [-t SECONDS] PROGRAM [ARG...]\n");
    return 2;
  }
  int inFd = open(in, O_RDONLY | O_CLOEXEC);
  int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (inFd < 0 || outFd < 0) {
    fprintf(stderr, "spawn: %s\n", strerror(errno));
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "spawn: fork: %s\n", strerror(errno));
    return 2;
  }
  if (pid == 0) {
    dup2(inFd, 0);
    dup2(outFd, 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execv(argv[optind], argv + optind);
    _exit(127);
  }
  child = pid;
  if (limit > 0) {
    signal(SIGALRM, onAlarm);
    alarm(limit);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "spawn: wait4: %s\n", strerror(errno));
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "%.6f %.6f %.6f %ld %d\n", wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
          ru.ru_maxrss, code);
  return 0;
}
