// Linux: processes reached through pidfds, held by their own cgroup v2 freezer or else by
// SIGSTOP and SIGCONT, with one count of holds per process taken in charge.

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "cgroup_freezer.h"
#include "process_control.h"

namespace pacelock {
namespace {

// Through syscall(): glibc 2.36 declares its pidfd wrappers without C linkage for C++.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }

int SignalPidfd(int pidfd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

void SendThroughPidfd(const ProcessHandle& process, int signal_number) {
  if (!process.IsOpen()) return;
  (void)SignalPidfd(static_cast<int>(process.raw()), signal_number);
}

// A process taken in charge: every worker on it (an identifier listed more than once) holds it
// through this one count, so that it runs only while none of them holds it.
struct Target {
  std::mutex mutex;
  int holds = 0;
  int handles = 0;       // taken and not yet let go
  FreezerCgroup cgroup;  // none: held by SIGSTOP and let go by SIGCONT
};

// Never destroyed: the handles of workers may still carry them while the process ends.
struct Targets {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::unique_ptr<Target>> by_id;
};
Targets& TakenTargets() {
  static auto* const targets = new Targets;
  return *targets;
}

Target* ChargeOf(const ProcessHandle& process) {
  return reinterpret_cast<Target*>(process.charge());
}

// A frozen target keeps two descriptors open beside its pidfd. The freezer is given at most
// half of the open-file limit, so that the pidfds of the targets after it always find room
// (and a few more for the files opened on the way); the targets beyond it are held with
// signals. Only made cgroups count: an attempt that made none holds no descriptor.
std::atomic<rlim_t> frozen_targets{0};

bool ReserveFreezerDescriptors() {
  constexpr rlim_t kForOtherFiles = 64;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur == RLIM_INFINITY) {
    frozen_targets.fetch_add(1);  // counted all the same, so that a give-back finds its share
    return true;
  }
  constexpr rlim_t kPerTarget = 2;
  const rlim_t allowed =
      files.rlim_cur > kForOtherFiles ? (files.rlim_cur - kForOtherFiles) / 2 / kPerTarget : 0;
  rlim_t taken = frozen_targets.load();
  do {
    if (taken >= allowed) return false;
  } while (!frozen_targets.compare_exchange_weak(taken, taken + 1));
  return true;
}

FreezerCgroup EnterOwnCgroupWithinBudget(int pid, int pidfd) {
  if (!ReserveFreezerDescriptors()) return {};
  FreezerCgroup made = EnterOwnCgroup(pid, pidfd);
  if (made.path.empty()) frozen_targets.fetch_sub(1);
  return made;
}

// The first hold of a frozen target moves out what it has started since the last one: frozen
// first, so that nothing it starts meanwhile escapes the look (a process moved out of a frozen
// cgroup thaws).
void Hold(Target& target, const ProcessHandle& process) {
  if (target.cgroup.path.empty()) {
    SendThroughPidfd(process, SIGSTOP);
    return;
  }
  SetFrozen(target.cgroup, true);
  MoveOutOthers(target.cgroup);
}

void Release(const Target& target, const ProcessHandle& process) {
  if (target.cgroup.path.empty()) {
    SendThroughPidfd(process, SIGCONT);
    return;
  }
  SetFrozen(target.cgroup, false);
}

// With the record's lock held, or at an end that cannot wait for it.
void EndHolds(Target& target, const ProcessHandle& taken, void (*leave)(FreezerCgroup&)) {
  if (target.handles == 0) return;
  if (target.holds > 0) Release(target, taken);
  target.holds = 0;
  if (--target.handles == 0) leave(target.cgroup);
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)close(static_cast<int>(Release()));
}

// Signals through the pidfd need no routine of the system's to be found first.
void FindProcessControlRoutines() {}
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
  if (SignalPidfd(pidfd, 0) != 0 || PidfdHasEnded(pidfd)) return ProcessHandle{};
  return process;
}

ProcessHandle ReopenForSuspendResume(const ProcessHandle& held, std::uint32_t) {
  if (!held.IsOpen() || PidfdHasEnded(static_cast<int>(held.raw()))) return ProcessHandle{};
  return ProcessHandle::Borrowing(held);
}

ProcessHandle OpenForThrottling(std::uint32_t process_id) {
  ProcessHandle process = OpenForSuspendResume(process_id);
  if (!process.IsOpen()) return process;
  Target* target = nullptr;
  bool first = false;
  {
    Targets& targets = TakenTargets();
    const std::lock_guard lock(targets.mutex);
    std::unique_ptr<Target>& entry = targets.by_id[process_id];
    first = entry == nullptr;
    if (first) entry = std::make_unique<Target>();
    target = entry.get();
  }
  // Outside the list's lock: the workers already running look their targets up meanwhile.
  process.set_charge(reinterpret_cast<std::intptr_t>(target));
  const std::lock_guard lock(target->mutex);
  if (first) {
    target->cgroup =
        EnterOwnCgroupWithinBudget(static_cast<int>(process_id), static_cast<int>(process.raw()));
  }
  ++target->handles;
  return process;
}

void LetGo(const ProcessHandle& taken) {
  Target* const target = ChargeOf(taken);
  if (target == nullptr) return;
  const std::lock_guard lock(target->mutex);
  EndHolds(*target, taken, LeaveOwnCgroup);
}

// A lock that cannot be had at once belongs to a thread that did not end with the others: it
// is stopped for good, maybe this very thread, and the tool ends straight after.
void LetGoWithoutAllocating(const ProcessHandle& taken) {
  Target* const target = ChargeOf(taken);
  if (target == nullptr) return;
  const bool locked = target->mutex.try_lock();
  EndHolds(*target, taken, LeaveOwnCgroupWithoutAllocating);
  if (locked) target->mutex.unlock();
}

// A process not taken in charge (the unit tests') is signalled directly.
void SuspendProcess(const ProcessHandle& process) {
  Target* const target = ChargeOf(process);
  if (target == nullptr) {
    SendThroughPidfd(process, SIGSTOP);
    return;
  }
  const std::lock_guard lock(target->mutex);
  if (target->holds++ == 0) Hold(*target, process);
}

void ResumeProcess(const ProcessHandle& process) {
  Target* const target = ChargeOf(process);
  if (target == nullptr) {
    SendThroughPidfd(process, SIGCONT);
    return;
  }
  const std::lock_guard lock(target->mutex);
  if (target->holds == 0) return;
  if (--target->holds == 0) Release(*target, process);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace pacelock
