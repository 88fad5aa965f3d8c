#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "stop_flag.h"
#include "stop_flag_platform.h"

namespace pacelock {
namespace {

// Written to once per stop and never read, so it stays readable and every poller wakes for
// good. Set before the handlers are installed; -1 when it could not be created.
int wake_fd = -1;

constexpr std::chrono::milliseconds kSliceWithoutWakeFd{5};

// Only async-signal-safe calls: an atomic store and write().
void OnStopSignal(int) {
  const int saved_errno = errno;
  RequestStop();
  errno = saved_errno;
}

timespec ToTimespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
}

}  // namespace

void stop_flag_detail::WakeWaiters() {
  if (wake_fd < 0) return;
  const std::uint64_t one = 1;
  (void)!write(wake_fd, &one, sizeof one);
}

void stop_flag_detail::WaitForWakeOrTimeout(std::chrono::nanoseconds remaining) {
  if (wake_fd < 0) {
    const timespec slice =
        ToTimespec(std::min<std::chrono::nanoseconds>(remaining, kSliceWithoutWakeFd));
    (void)nanosleep(&slice, nullptr);
    return;
  }
  pollfd wake{wake_fd, POLLIN, 0};
  const timespec timeout = ToTimespec(remaining);
  (void)ppoll(&wake, 1, &timeout, nullptr);  // EINTR only means: look again
}

// Linux 6.12 and later let a thread ask for a shorter time slice than the default (0.7 ms
// times a factor for the number of cores); a woken thread with a short slice runs before the
// busy ones finish theirs. Without it, a busy target that a worker has just resumed can hold
// the other workers back for the rest of its slice after the stop. Older kernels ignore the
// request.
void PrepareForPromptWakeUps() {
  // The kernel's sched_attr, version 0 (48 bytes); glibc 2.36 has no wrapper for it.
  struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
  };
  constexpr std::uint64_t kShortestSliceNanoseconds = 100'000;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  if (errno != 0) return;
  SchedAttr attributes{sizeof(SchedAttr), SCHED_OTHER, 0, nice, 0, kShortestSliceNanoseconds, 0, 0};
  (void)syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

void InstallStopHandlers() {
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    (void)sigaction(signal_number, &action, nullptr);
  }
  // A reader that went away must not end the tool while it holds targets stopped; the lost
  // lines are all that is lost.
  (void)signal(SIGPIPE, SIG_IGN);
}

}  // namespace pacelock
