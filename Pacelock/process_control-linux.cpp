#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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
ProcessControl FindResumeControl() { return {}; }
ProcessControl FindSuspendResumeControl() { return {}; }
bool CanResume(const ProcessControl&) { return true; }
bool CanSuspendAndResume(const ProcessControl&) { return true; }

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

void SuspendProcess(const ProcessControl&, const ProcessHandle& process) {
  SendThroughPidfd(process, SIGSTOP);
}

void ResumeProcess(const ProcessControl&, const ProcessHandle& process) {
  SendThroughPidfd(process, SIGCONT);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace pacelock
