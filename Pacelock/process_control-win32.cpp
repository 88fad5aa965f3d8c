#include <windows.h>

#include <atomic>
#include <bit>

#include "process_control.h"

namespace pacelock {
namespace {

using NtProcessFunction = LONG(NTAPI*)(HANDLE);

constexpr DWORD kProcessSuspendResume = 0x0800;

// NTDLL's routines, as the last lookup found them: they are the same for the life of the
// process, whichever thread looked.
std::atomic<NtProcessFunction> suspend_routine{nullptr};
std::atomic<NtProcessFunction> resume_routine{nullptr};

NtProcessFunction LookUpNtdllRoutine(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"NTDLL");
  return std::bit_cast<NtProcessFunction>(GetProcAddress(ntdll, name));
}

void Call(const std::atomic<NtProcessFunction>& routine, const ProcessHandle& process) {
  const NtProcessFunction function = routine.load();
  if (function == nullptr || !process.IsOpen()) return;
  (void)function(reinterpret_cast<HANDLE>(process.raw()));
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)CloseHandle(reinterpret_cast<HANDLE>(Release()));
}

bool CanResume() {
  resume_routine.store(LookUpNtdllRoutine("NtResumeProcess"));
  return resume_routine.load() != nullptr;
}

bool CanSuspendAndResume() {
  const NtProcessFunction suspend = LookUpNtdllRoutine("NtSuspendProcess");
  const NtProcessFunction resume = LookUpNtdllRoutine("NtResumeProcess");
  suspend_routine.store(suspend);
  resume_routine.store(resume);
  return suspend != nullptr && resume != nullptr;
}

// The system schedules a woken thread promptly enough as it is.
void PrepareForPromptWakeUps() {}

ProcessHandle OpenForSuspendResume(std::uint32_t process_id) {
  // OpenProcess reports failure with null, not INVALID_HANDLE_VALUE.
  const HANDLE process = OpenProcess(kProcessSuspendResume, FALSE, process_id);
  if (process == nullptr) return ProcessHandle{};
  return ProcessHandle{reinterpret_cast<std::intptr_t>(process)};
}

ProcessHandle ReopenForSuspendResume(const ProcessHandle& held, std::uint32_t process_id) {
  if (!held.IsOpen()) return ProcessHandle{};
  return OpenForSuspendResume(process_id);
}

void SuspendProcess(const ProcessHandle& process) { Call(suspend_routine, process); }

void ResumeProcess(const ProcessHandle& process) { Call(resume_routine, process); }

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace pacelock
