/* measure: runs a command and writes what it cost, for bench/bench.py.
 *
 *   measure REPORT COMMAND [ARG]...
 *
 * Runs COMMAND (standard input, output and error as given) and writes one
 * line to the file REPORT:
 *
 *   WALL USER SYSTEM PEAK
 *
 * the elapsed, user and system seconds of the command and its children to
 * the microsecond (GNU time prints hundredths, which is too coarse for the
 * runs of a few hundredths of a second that the benchmarks time) and its
 * peak resident set in KiB. Exits with the command's status (128 + the
 * signal when one ended it). This program stays small: a command counts
 * the memory its parent had before the exec in its peak. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure REPORT COMMAND [ARG]...\n");
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    perror("measure: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("measure: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("measure: wait");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  /* The command's children that it waited for count too. */
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror("measure: report");
    return 1;
  }
  double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  fprintf(report, "%.6f %.6f %.6f %ld\n", wall, seconds(children.ru_utime),
          seconds(children.ru_stime), children.ru_maxrss);
  fclose(report);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
