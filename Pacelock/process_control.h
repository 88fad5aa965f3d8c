#pragma once

#include <cstdint>

namespace pacelock {

/// Owns a handle on another process that allows suspending and resuming it: a HANDLE from
/// OpenProcess on Windows, a pidfd on Linux. Move-only; closed when it goes out of scope.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(std::intptr_t raw) : raw_(raw) {}
  ProcessHandle(ProcessHandle&& other) noexcept : raw_(other.Release()) {}
  ProcessHandle& operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
      Close();
      raw_ = other.Release();
    }
    return *this;
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() { Close(); }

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

  std::intptr_t raw_ = kClosed;
};

/// Address of a system routine that suspends or resumes a whole process, looked up at run
/// time; null when the system lacks it.
struct ProcessRoutine {
  void (*address)() = nullptr;
  [[nodiscard]] bool IsAvailable() const { return address != nullptr; }
};

/// NtSuspendProcess and NtResumeProcess from NTDLL on Windows, each through its own
/// GetModuleHandleW and GetProcAddress. Linux has them always (signals through the pidfd).
[[nodiscard]] ProcessRoutine LookUpSuspendRoutine();
[[nodiscard]] ProcessRoutine LookUpResumeRoutine();

/// Opens the process for suspend and resume only; a closed handle when it does not exist or
/// access is denied. On Linux an identifier that is 0 or negative as a signed number is refused
/// before any system call.
[[nodiscard]] ProcessHandle OpenForSuspendResume(std::uint32_t process_id);

/// The results are not examined: a target that has ended is simply not affected.
void SuspendProcess(ProcessRoutine suspend, const ProcessHandle& process);
void ResumeProcess(ProcessRoutine resume, const ProcessHandle& process);

[[nodiscard]] std::uint32_t CurrentProcessId();

}  // namespace pacelock
