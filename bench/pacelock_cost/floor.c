/* The floor of Pacelock's design, for its cost per target (cost.py): the least a throttler of that
 * design must do. `pacelock_floor PERCENT PID...` gives each target one thread that, on a
 * one-second cycle, holds it (SIGSTOP through a pidfd) for (100 - PERCENT) % of the second and
 * lets it run (SIGCONT) for the rest, and waits in ppoll on one eventfd that SIGINT's handler
 * writes. On SIGINT every thread lets its target run and ends, and so does the process. No
 * output, no checks: a target that cannot be opened is skipped.
 * Its freezer twin, `pacelock_floor --freezer CGROUP PERCENT PID...`, first moves each target
 * into a cgroup of its own made beneath CGROUP (the targets' cgroup v2 directory), holds it by
 * writing 1 and 0 to that cgroup's cgroup.freeze through a descriptor opened once, and at the
 * end moves it back to CGROUP and removes the cgroup it made. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int wake_fd = -1;
static long long held_ns;

static void on_interrupt(int signal_number) {
  (void)signal_number;
  const uint64_t one = 1;
  (void)!write(wake_fd, &one, sizeof one);
}

static long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* 1 when the interrupt came before `deadline` (CLOCK_MONOTONIC, ns), 0 at the deadline. */
static int interrupted_before(long long deadline) {
  struct pollfd wake = {wake_fd, POLLIN, 0};
  for (;;) {
    long long left = deadline - now_ns();
    if (left < 0) left = 0;
    const struct timespec timeout = {(time_t)(left / 1000000000LL), (long)(left % 1000000000LL)};
    const int ready = ppoll(&wake, 1, &timeout, NULL);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
  }
}

static void send_signal(int pidfd, int signal_number) {
  (void)syscall(SYS_pidfd_send_signal, pidfd, signal_number, NULL, 0U);
}

/* A target's way of being held: its pidfd, or (freezer twin) its cgroup.freeze. */
struct hold {
  int pidfd;
  int freeze_fd;
};
static const char* parent_cgroup;

static void hold(const struct hold* target, int held) {
  if (target->freeze_fd >= 0) {
    (void)!write(target->freeze_fd, held ? "1" : "0", 1);
  } else {
    send_signal(target->pidfd, held ? SIGSTOP : SIGCONT);
  }
}

static int write_text(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t written = write(fd, text, strlen(text));
  close(fd);
  return written == (ssize_t)strlen(text) ? 0 : -1;
}

static void cgroup_path(char* path, size_t size, pid_t pid, const char* file) {
  snprintf(path, size, "%s/floor-%ld-%ld%s", parent_cgroup, (long)getpid(), (long)pid, file);
}

/* -1 when the target cannot be moved into a cgroup of its own. */
static int enter_own_cgroup(pid_t pid) {
  char path[4096], number[32];
  cgroup_path(path, sizeof path, pid, "");
  if (mkdir(path, 0755) != 0) return -1;
  snprintf(number, sizeof number, "%ld", (long)pid);
  cgroup_path(path, sizeof path, pid, "/cgroup.procs");
  if (write_text(path, number) != 0) return -1;
  cgroup_path(path, sizeof path, pid, "/cgroup.freeze");
  return open(path, O_WRONLY | O_CLOEXEC);
}

static void leave_own_cgroup(pid_t pid) {
  char path[4096], number[32];
  snprintf(number, sizeof number, "%ld", (long)pid);
  snprintf(path, sizeof path, "%s/cgroup.procs", parent_cgroup);
  (void)write_text(path, number);
  cgroup_path(path, sizeof path, pid, "");
  (void)rmdir(path);
}

static void* throttle(void* argument) {
  const struct hold* target = argument;
  long long cycle_start = now_ns();
  for (;;) {
    hold(target, 1);
    const int interrupted = interrupted_before(cycle_start + held_ns);
    hold(target, 0);
    if (interrupted) return NULL;
    cycle_start += 1000000000LL;
    if (interrupted_before(cycle_start)) return NULL;
  }
}

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--freezer") == 0) {
    parent_cgroup = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) return 2;
  held_ns = (100 - atoll(argv[1])) * 10000000LL;
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return 1;
  struct sigaction action = {0};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, NULL);

  const int count = argc - 2;
  pthread_t* threads = calloc((size_t)count, sizeof *threads);
  struct hold* holds = calloc((size_t)count, sizeof *holds);
  char* started = calloc((size_t)count, 1);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  for (int i = 0; i < count; ++i) {
    /* One descriptor per target, either way. */
    const pid_t pid = (pid_t)atol(argv[i + 2]);
    holds[i].pidfd = parent_cgroup == NULL ? (int)syscall(SYS_pidfd_open, pid, 0U) : -1;
    holds[i].freeze_fd = parent_cgroup != NULL ? enter_own_cgroup(pid) : -1;
    if (holds[i].pidfd < 0 && holds[i].freeze_fd < 0) continue;
    started[i] = pthread_create(&threads[i], &attributes, throttle, &holds[i]) == 0;
  }
  for (int i = 0; i < count; ++i) {
    if (started[i]) pthread_join(threads[i], NULL);
  }
  for (int i = 0; parent_cgroup != NULL && i < count; ++i) {
    if (holds[i].freeze_fd >= 0) close(holds[i].freeze_fd);
    leave_own_cgroup((pid_t)atol(argv[i + 2]));
  }
  return 0;
}
