/* The floor of Pacelock's design, for bench/pacelock_cost.py: the least a throttler of that
 * design must do. `pacelock_floor PERCENT PID...` gives each target one thread that, on a
 * one-second cycle, holds it (SIGSTOP through a pidfd) for (100 - PERCENT) % of the second and
 * lets it run (SIGCONT) for the rest, and waits in ppoll on one eventfd that SIGINT's handler
 * writes. On SIGINT every thread lets its target run and ends, and so does the process. No
 * output, no checks: a target that cannot be opened is skipped. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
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

static void* throttle(void* argument) {
  const int pidfd = (int)(intptr_t)argument;
  long long cycle_start = now_ns();
  for (;;) {
    send_signal(pidfd, SIGSTOP);
    const int interrupted = interrupted_before(cycle_start + held_ns);
    send_signal(pidfd, SIGCONT);
    if (interrupted) return NULL;
    cycle_start += 1000000000LL;
    if (interrupted_before(cycle_start)) return NULL;
  }
}

int main(int argc, char** argv) {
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
  char* started = calloc((size_t)count, 1);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  for (int i = 0; i < count; ++i) {
    const int pidfd = (int)syscall(SYS_pidfd_open, (pid_t)atol(argv[i + 2]), 0U);
    if (pidfd < 0) continue;
    started[i] = pthread_create(&threads[i], &attributes, throttle, (void*)(intptr_t)pidfd) == 0;
  }
  for (int i = 0; i < count; ++i) {
    if (started[i]) pthread_join(threads[i], NULL);
  }
  return 0;
}
