/* Sleeping targets for Pacelock's cost per target (cost.py), with two records of each target's
 * continuing that cost nothing in proportion to the count while the targets continue.
 *
 * `pacelock_targets FILE COUNT` makes FILE a table shared with the script (below) and starts
 * COUNT targets: processes named pacelock_target that sleep and, each time they run again
 * after a stop, note the time on their own clock. They are split into groups of at most
 * GROUP_SIZE, each the children of one group process, so that a report of a child continuing
 * (waitid with WCONTINUED, which looks through the parent's children) is found among
 * GROUP_SIZE children, not COUNT. While the script has a group armed (SIGUSR1; SIGUSR2
 * disarms it), the group takes each report as the kernel wakes it with SIGCHLD and notes the
 * time; disarmed, it sleeps and leaves SIGCHLD pending, so that the cycles of a throttler wake
 * nothing. The targets end when stdin reaches its end (or this process ends).
 *
 * A report tells that a target's stop was carried out and ended, not when it ran again: waitid
 * shows a continue from the SIGCONT on, so a group woken by one child takes the reports of
 * siblings not yet run. The script times the running again by the targets' own notes.
 *
 * FILE holds signed 64-bit numbers in the machine's order; times are CLOCK_MONOTONIC in ns.
 *   header  [0] COUNT  [1] groups  [2] targets started  [3] 0  [4] continued reports taken
 *           while armed, of all targets  [5] the arming's number (the script's)  [6..7] 0
 *   groups  per group: [0] its pid  [1] the arming's number once armed, minus it once disarmed
 *   targets per target, each since the arming: [0] its pid  [1] the time its last continued
 *           report was taken (0: none)  [2] the time it last ran again after a stop, on its own
 *           clock (0: none)  [3] its continued reports  [4] the times it ran again after a stop
 * Both records of a target are of its last continue, so that the script can tell the targets
 * held at its interrupt: those whose last continue came after it, by either record.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { GROUP_SIZE = 100, HEADER = 8, GROUP_FIELDS = 2, TARGET_FIELDS = 5 };
enum { H_COUNT, H_GROUPS, H_STARTED, H_UNUSED, H_REPORTS, H_ARMING };
enum { T_PID, T_LAST_REPORT, T_LAST_RUN, T_REPORTS, T_RUNS };

static long long* table;
static long long group_count;
static long long* this_target; /* in a target: its row */

static long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static long long* group_row(long long group) { return table + HEADER + GROUP_FIELDS * group; }

static long long* target_row(long long target) {
  return table + HEADER + GROUP_FIELDS * group_count + TARGET_FIELDS * target;
}

static long long load(const long long* field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }

static void store(long long* field, long long value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

/* A target waits in epoll_wait on nothing: a stop makes it return EINTR once the target runs
 * again, with no handler, while a SIGCONT that finds it running does nothing at all (as for a
 * sleeping `sleep`: Pacelock resumes every target once more at its end). */
static void be_target(long long target) {
  this_target = target_row(target);
  prctl(PR_SET_NAME, "pacelock_target");
  const int waiting = epoll_create1(EPOLL_CLOEXEC);
  if (waiting < 0) {
    perror("pacelock_targets: epoll_create1");
    _exit(1);
  }
  store(&this_target[T_PID], getpid());
  __atomic_add_fetch(&table[H_STARTED], 1, __ATOMIC_RELEASE);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  for (;;) {
    struct epoll_event event;
    if (epoll_wait(waiting, &event, 1, -1) >= 0 || errno != EINTR) continue;
    store(&this_target[T_LAST_RUN], now_ns());
    __atomic_add_fetch(&this_target[T_RUNS], 1, __ATOMIC_RELEASE);
  }
}

/* The row of the child `pid` among the group's targets, NULL when it is none of them. */
static long long* row_of(pid_t pid, long long first, long long count) {
  for (long long i = first; i < first + count; ++i) {
    if (target_row(i)[T_PID] == pid) return target_row(i);
  }
  return NULL;
}

/* Takes every pending continued report of the group's children; with `note`, notes each. */
static void take_reports(long long first, long long count, int note) {
  for (;;) {
    siginfo_t report;
    memset(&report, 0, sizeof report);
    if (waitid(P_ALL, 0, &report, WCONTINUED | WNOHANG) != 0 || report.si_pid == 0) return;
    if (!note) continue;
    const long long now = now_ns();
    long long* row = row_of(report.si_pid, first, count);
    if (row == NULL) continue;
    store(&row[T_LAST_REPORT], now);
    __atomic_add_fetch(&row[T_REPORTS], 1, __ATOMIC_RELEASE);
    __atomic_add_fetch(&table[H_REPORTS], 1, __ATOMIC_RELEASE);
  }
}

static void end_group(long long first, long long count) {
  for (long long i = first; i < first + count; ++i) {
    const pid_t pid = (pid_t)target_row(i)[T_PID];
    if (pid > 0) kill(pid, SIGKILL);
  }
  while (wait(NULL) > 0 || errno == EINTR) {
  }
  _exit(0);
}

static int wait_for(const sigset_t* signals) {
  for (;;) {
    const int signal_number = sigwaitinfo(signals, NULL);
    if (signal_number > 0) return signal_number;
  }
}

static void armed(long long group, long long first, long long count) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const struct timespec at_once = {0, 0};
  while (sigtimedwait(&chld, NULL, &at_once) > 0) {
  }
  take_reports(first, count, 0); /* from before the arming */
  for (long long i = first; i < first + count; ++i) {
    long long* row = target_row(i);
    store(&row[T_LAST_REPORT], 0);
    store(&row[T_LAST_RUN], 0);
    store(&row[T_REPORTS], 0);
    store(&row[T_RUNS], 0);
  }
  const long long arming = load(&table[H_ARMING]);
  store(&group_row(group)[1], arming);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGTERM);
  for (;;) {
    const int signal_number = wait_for(&signals);
    if (signal_number == SIGTERM) end_group(first, count);
    if (signal_number == SIGUSR2) break;
    take_reports(first, count, 1);
  }
  store(&group_row(group)[1], -arming);
}

/* A group runs at the lowest real-time priority where it may: it takes a report as soon as
 * the kernel wakes it, wherever it last ran, instead of waiting behind the throttler's threads
 * and the targets that the interrupt makes runnable, which may delay a report by milliseconds.
 * Elsewhere only the script's wait for the reports after the interrupt is longer. */
static void take_reports_promptly(void) {
  const struct sched_param lowest = {sched_get_priority_min(SCHED_FIFO)};
  (void)sched_setscheduler(0, SCHED_FIFO, &lowest);
}

static void be_group(long long group, long long first, long long count) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  group_row(group)[0] = getpid();
  const pid_t group_pid = getpid();
  for (long long i = first; i < first + count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != group_pid) _exit(0);
      be_target(i);
    }
    if (pid < 0) {
      perror("pacelock_targets: fork");
      end_group(first, count);
    }
  }
  take_reports_promptly();
  sigset_t idle;
  sigemptyset(&idle);
  sigaddset(&idle, SIGUSR1);
  sigaddset(&idle, SIGTERM);
  for (;;) {
    if (wait_for(&idle) == SIGTERM) end_group(first, count);
    armed(group, first, count);
  }
}

static void end_all(int status) {
  for (long long g = 0; g < group_count; ++g) {
    if (group_row(g)[0] > 0) kill((pid_t)group_row(g)[0], SIGTERM);
  }
  while (wait(NULL) > 0 || errno == EINTR) {
  }
  exit(status);
}

int main(int argc, char** argv) {
  if (argc != 3 || atoll(argv[2]) < 1) {
    fprintf(stderr, "usage: pacelock_targets FILE COUNT\n");
    return 2;
  }
  const long long count = atoll(argv[2]);
  group_count = (count + GROUP_SIZE - 1) / GROUP_SIZE;
  const size_t size =
      sizeof(long long) * (size_t)(HEADER + GROUP_FIELDS * group_count + TARGET_FIELDS * count);
  const int fd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
    perror("pacelock_targets: FILE");
    return 1;
  }
  table = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (table == MAP_FAILED) {
    perror("pacelock_targets: mmap");
    return 1;
  }
  table[H_COUNT] = count;
  table[H_GROUPS] = group_count;

  /* Every group and target starts with these blocked: a group takes them with sigwaitinfo. */
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  sigaddset(&taken, SIGUSR1);
  sigaddset(&taken, SIGUSR2);
  sigaddset(&taken, SIGTERM);
  sigprocmask(SIG_BLOCK, &taken, NULL);
  for (long long g = 0; g < group_count; ++g) {
    const long long first = g * GROUP_SIZE;
    const long long members = count - first < GROUP_SIZE ? count - first : GROUP_SIZE;
    const pid_t pid = fork();
    if (pid == 0) be_group(g, first, members);
    if (pid < 0) {
      perror("pacelock_targets: fork");
      end_all(1);
    }
    group_row(g)[0] = pid;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  char discard[64];
  errno = 0;
  while (read(STDIN_FILENO, discard, sizeof discard) > 0 || errno == EINTR) {
    errno = 0;
  }
  end_all(0);
}
