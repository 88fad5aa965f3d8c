#pragma once

#include <cstdint>

namespace pacelock {

/// A handle on another process that allows suspending and resuming it: a HANDLE from
/// OpenProcess on Windows, a pidfd on Linux. Move-only; an owning handle is closed when it goes
/// out of scope, a borrowing one (Borrowing) leaves that to its owner, which must outlive it.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(std::intptr_t raw) : raw_(raw) {}
  static ProcessHandle Borrowing(const ProcessHandle& owner) {
    ProcessHandle borrowed{owner.raw_};
    borrowed.owned_ = false;
    return borrowed;
  }
  ProcessHandle(ProcessHandle&& other) noexcept : owned_(other.owned_), raw_(other.Release()) {}
  ProcessHandle& operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
      if (owned_) Close();
      owned_ = other.owned_;
      raw_ = other.Release();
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
};

/// What a thread needs of the system to suspend and resume whole processes, found once by that
/// thread. On Windows: NtSuspendProcess and NtResumeProcess of NTDLL, each looked up at run time
/// through its own GetModuleHandleW and GetProcAddress (null when the system lacks it). Linux
/// finds nothing, as it needs nothing: it signals the process through its pidfd.
struct ProcessControl {
  void (*suspend)() = nullptr;
  void (*resume)() = nullptr;
};

/// The resume routine alone (the run control's passes), or both routines (a throttle worker).
[[nodiscard]] ProcessControl FindResumeControl();
[[nodiscard]] ProcessControl FindSuspendResumeControl();

/// Whether `control` resumes, or suspends and resumes, processes on this system.
[[nodiscard]] bool CanResume(const ProcessControl& control);
[[nodiscard]] bool CanSuspendAndResume(const ProcessControl& control);

/// Opens the process for suspend and resume only; a closed handle when it does not exist or
/// access is denied. On Linux an identifier that is 0 or negative as a signed number is refused
/// before any system call, and a process that has ended but not yet been reaped (a zombie) is
/// refused too: there is nothing left of it to throttle.
[[nodiscard]] ProcessHandle OpenForSuspendResume(std::uint32_t process_id);

/// A handle on the process that `held` was opened on (as `process_id`), for one use and never
/// beyond `held`'s life; closed when that process can no longer be opened. While `held` is
/// open, `process_id` cannot come to name another process here: on Linux the handle borrows
/// `held`'s pidfd (one descriptor per target, which the open-file limit allows for thousands of
/// targets), refused once the process has ended; on Windows an identifier is not given to a new
/// process while a handle on the old one is open, so the identifier is opened again.
[[nodiscard]] ProcessHandle ReopenForSuspendResume(const ProcessHandle& held,
                                                   std::uint32_t process_id);

/// The results are not examined: a target that has ended is simply not affected.
void SuspendProcess(const ProcessControl& control, const ProcessHandle& process);
void ResumeProcess(const ProcessControl& control, const ProcessHandle& process);

[[nodiscard]] std::uint32_t CurrentProcessId();

}  // namespace pacelock
