/* bench/soundplayer_bench.py's launcher of a player: runs a command and prints its peak RSS (KiB),
   CPU time (s, user+system) and context switches from wait4, and its process CPU clock (s, every
   thread) read after it ended and before it was reaped, a second instrument for the CPU time. Then
   the second instruments of the others, from /proc: the context switches summed over the command's
   threads, the peak RSS (VmHWM, KiB) and its life (s, from its start time in /proc/PID/stat to its
   end), beside this launcher's own wall time from the fork to that end. /proc holds a thread only
   while it lives, and the process's memory figures only until it ends, so they are read every few
   milliseconds while it runs, each thread's last count kept, and once more before it is reaped: a
   thread that ended between two readings lacks the switches of its last moments. A small program of
   its own, so that the peak RSS the kernel carries over an exec is this launcher's few pages and
   not the Python process's. An interrupt is passed on to the command. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
enum { MAX_THREADS = 1024, READ_EVERY_MS = 2 };
static pid_t child;
static void pass_on(int signal_number) { kill(child, signal_number); }
static struct { long tid, switches; } threads[MAX_THREADS];
static int thread_count;
static long peak_kib;
static double seconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}
/* The value after `name` in the "Name: value" file `path`, or -1. */
static long status_field(const char* path, const char* name) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t length = strlen(name);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, name, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  fclose(f);
  return value;
}
static void read_proc(void) {
  char path[128];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  long hwm = status_field(path, "VmHWM");
  if (hwm > peak_kib) peak_kib = hwm;
  snprintf(path, sizeof path, "/proc/%d/task", (int)child);
  DIR* tasks = opendir(path);
  if (!tasks) return;
  struct dirent* entry;
  while ((entry = readdir(tasks)) != NULL) {
    long tid = atol(entry->d_name);
    if (tid <= 0) continue;
    snprintf(path, sizeof path, "/proc/%d/task/%ld/status", (int)child, tid);
    long voluntary = status_field(path, "voluntary_ctxt_switches");
    long involuntary = status_field(path, "nonvoluntary_ctxt_switches");
    if (voluntary < 0 || involuntary < 0) continue;
    int i = 0;
    while (i < thread_count && threads[i].tid != tid) i++;
    if (i == MAX_THREADS) continue;
    if (i == thread_count) threads[thread_count++].tid = tid;
    threads[i].switches = voluntary + involuntary;
  }
  closedir(tasks);
}
/* Seconds since boot at which the command started, from /proc/PID/stat (field 22). */
static double start_seconds(void) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)child);
  FILE* f = fopen(path, "r");
  size_t length = f ? fread(text, 1, sizeof text - 1, f) : 0;
  if (f) fclose(f);
  text[length] = 0;
  char* field = strrchr(text, ')');
  for (int number = 2; field && number < 22; number++) field = strchr(field + 1, ' ');
  return field ? atof(field + 1) / sysconf(_SC_CLK_TCK) : 0;
}
int main(int argc, char** argv) {
  (void)argc;
  double forked = seconds(CLOCK_BOOTTIME);
  child = fork();
  if (child == 0) {
    /* The start's second clock: the player's first sample is also timed from here, which
       leaves out the Python process's own start of this launcher. */
    struct timespec now;
    char stamp[32];
    clock_gettime(CLOCK_MONOTONIC, &now);
    snprintf(stamp, sizeof stamp, "%lld", now.tv_sec * 1000000000LL + now.tv_nsec);
    setenv("EXEC_NS", stamp, 1);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  signal(SIGINT, pass_on);
  /* Readable once the command has ended; without it, the readings go on until then. */
  struct pollfd ended = {(int)syscall(SYS_pidfd_open, child, 0), POLLIN, 0};
  siginfo_t info;
  for (;;) {
    read_proc();
    info.si_pid = 0;
    if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid) break;
    if (ended.fd >= 0) {
      poll(&ended, 1, READ_EVERY_MS);
    } else {
      struct timespec pause = {0, READ_EVERY_MS * 1000000L};
      nanosleep(&pause, NULL);
    }
  }
  double end = seconds(CLOCK_BOOTTIME);
  read_proc();
  double life = end - start_seconds();
  long proc_switches = 0;
  for (int i = 0; i < thread_count; i++) proc_switches += threads[i].switches;
  clockid_t clock;
  struct timespec used = {0, 0};
  if (clock_getcpuclockid(child, &clock) == 0) clock_gettime(clock, &used);
  int status;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  fprintf(stderr, "%ld %.6f %ld %.6f %ld %ld %.3f %.6f\n", usage.ru_maxrss,
          usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
          usage.ru_nvcsw + usage.ru_nivcsw, used.tv_sec + used.tv_nsec / 1e9, proc_switches,
          peak_kib, life, end - forked);
  return 0;
}
