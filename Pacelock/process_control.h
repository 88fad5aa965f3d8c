#pragma once
// Suspending and resuming other processes: the handle, the opens by process identifier, and a
// run's holds on the processes it has taken in charge, with their release.

#include <cstdint>

namespace pacelock {

/// A handle on another process that allows suspending and resuming it: a HANDLE from
/// OpenProcess on Windows, a pidfd on Linux, with, for a process taken in charge
/// (OpenForThrottling), the run's record of its holds.
/// Move-only; an owning handle is closed when it goes out of scope, a borrowing one (Borrowing)
/// leaves that to its owner, which must outlive it.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(std::intptr_t raw) : raw_(raw) {}
  static ProcessHandle Borrowing(const ProcessHandle& owner) {
    ProcessHandle borrowed{owner.raw_};
    borrowed.owned_ = false;
    borrowed.charge_ = owner.charge_;
    return borrowed;
  }
  ProcessHandle(ProcessHandle&& other) noexcept
      : owned_(other.owned_), raw_(other.Release()), charge_(other.charge_) {}
  ProcessHandle& operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
      if (owned_) Close();
      owned_ = other.owned_;
      raw_ = other.Release();
      charge_ = other.charge_;
    }
    return *this;
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    if (owned_) Close();
  }

  [[nodiscard]] bool IsOpen() const { return raw_ != kClosed; }
  [[nodiscard]] std::intptr_t raw() const { return raw_; }
  /// Per platform: the record of a process taken in charge, 0 for any other; it outlives
  /// every handle that carries it.
  [[nodiscard]] std::intptr_t charge() const { return charge_; }
  void set_charge(std::intptr_t charge) { charge_ = charge; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t Release() {
    const std::intptr_t raw = raw_;
    raw_ = kClosed;
    return raw;
  }
  void Close();  // per platform

  bool owned_ = true;
  std::intptr_t raw_ = kClosed;
  std::intptr_t charge_ = 0;
};

/// Finds the system's routines that suspend and resume whole processes. On Windows: NTDLL's
/// NtSuspendProcess and NtResumeProcess, each looked up by name through its own
/// GetModuleHandleW and GetProcAddress; Linux signals a process through its pidfd and needs
/// nothing found. Call once, before any other function here, and before the first worker
/// starts (the workers read what it found).
void FindProcessControlRoutines();

/// What FindProcessControlRoutines found: whether processes can be resumed (the run control's
/// passes), or suspended and resumed (a throttle worker).
[[nodiscard]] bool CanResume();
[[nodiscard]] bool CanSuspendAndResume();

/// Asks the system to run the calling thread promptly when it wakes (Linux: the shortest time
/// slice, so that a woken thread takes its turn before busy processes finish theirs).
void PrepareForPromptWakeUps();

/// Opens the process for suspend and resume only; a closed handle when it does not exist or
/// access is denied. On Linux an identifier that is 0 or negative as a signed number is refused
/// before any system call, and a process that has ended but not yet been reaped (a zombie) is
/// refused too: there is nothing left of it to throttle.
[[nodiscard]] ProcessHandle OpenForSuspendResume(std::uint32_t process_id);

/// OpenForSuspendResume, and the process taken in charge for this run: SuspendProcess and
/// ResumeProcess on any handle on it then count as this run's holds, which LetGo ends. Linux
/// holds the process through a cgroup v2 freezer of its own, made beneath the cgroup the
/// process is in, where the system allows that; elsewhere with SIGSTOP and SIGCONT. Every
/// handle this returns must be given to LetGo once.
[[nodiscard]] ProcessHandle OpenForThrottling(std::uint32_t process_id);

/// Ends this run's holds on the process of `taken` (a handle from OpenForThrottling, open or
/// not), and when the last such handle on the process is let go, leaves the process as it was
/// found: on Linux back in the cgroup it came from, with the one made for it removed. Holds of
/// others (its owner's stop, a debugger, another throttler) stay as they are.
void LetGo(const ProcessHandle& taken);

/// LetGo for an end by std::terminate: allocates nothing, and does not wait for the record's
/// lock, which a thread that has stopped in the middle of a hold (the terminating thread among
/// them) may keep for ever. On Linux the process goes back to the cgroup it came from and the
/// one made for it is removed; made cgroups that other owners left above it stay for a later
/// run on the process to clear.
void LetGoWithoutAllocating(const ProcessHandle& taken);

/// A handle on the process that `held` was opened on (as `process_id`), for one use and never
/// beyond `held`'s life; closed when that process can no longer be opened. While `held` is
/// open, `process_id` cannot come to name another process here: on Linux the handle borrows
/// `held`'s pidfd (one descriptor per target, which the open-file limit allows for thousands of
/// targets), refused once the process has ended; on Windows an identifier is not given to a new
/// process while a handle on the old one is open, so the identifier is opened again.
[[nodiscard]] ProcessHandle ReopenForSuspendResume(const ProcessHandle& held,
                                                   std::uint32_t process_id);

/// After CanSuspendAndResume (or, to resume, CanResume) has said yes. The results are not
/// examined: a target that has ended is simply not affected. Holds stack: the process runs
/// again once every SuspendProcess of this run has been matched by a ResumeProcess, and only
/// if nobody else holds it. A ResumeProcess without a SuspendProcess of this run to match does
/// nothing.
void SuspendProcess(const ProcessHandle& process);
void ResumeProcess(const ProcessHandle& process);

[[nodiscard]] std::uint32_t CurrentProcessId();

}  // namespace pacelock
