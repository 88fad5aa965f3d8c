#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "process_control.h"

namespace pacelock {
namespace {

// Through syscall(): glibc 2.36 declares its pidfd wrappers without C linkage for C++.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }

int SignalPidfd(int pidfd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

// A pidfd turns readable when its process has ended, zombie or reaped.
bool HasEnded(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return poll(&ended, 1, 0) != 0;
}

void SendThroughPidfd(const ProcessHandle& process, int signal_number) {
  if (!process.IsOpen()) return;
  (void)SignalPidfd(static_cast<int>(process.raw()), signal_number);
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)close(static_cast<int>(Release()));
}

// Signals through the pidfd need no routine of the system's to be found first.
bool CanResume() { return true; }
bool CanSuspendAndResume() { return true; }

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

ProcessHandle OpenForSuspendResume(std::uint32_t process_id) {
  // As a pid_t, 0 and negative numbers name process groups or every process: never pass them on.
  const auto pid = static_cast<pid_t>(process_id);
  if (pid <= 0) return ProcessHandle{};
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) return ProcessHandle{};
  ProcessHandle process{pidfd};
  // Signal 0 checks existence and the permission to signal it.
  if (SignalPidfd(pidfd, 0) != 0 || HasEnded(pidfd)) return ProcessHandle{};
  return process;
}

ProcessHandle ReopenForSuspendResume(const ProcessHandle& held, std::uint32_t) {
  if (!held.IsOpen() || HasEnded(static_cast<int>(held.raw()))) return ProcessHandle{};
  return ProcessHandle::Borrowing(held);
}

void SuspendProcess(const ProcessHandle& process) { SendThroughPidfd(process, SIGSTOP); }

void ResumeProcess(const ProcessHandle& process) { SendThroughPidfd(process, SIGCONT); }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace pacelock
