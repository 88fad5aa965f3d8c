#include <windows.h>

#include <bit>

#include "process_control.h"

namespace pacelock {
namespace {

using NtProcessFunction = LONG(NTAPI*)(HANDLE);

constexpr DWORD kProcessSuspendResume = 0x0800;

ProcessRoutine LookUpNtdllRoutine(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"NTDLL");
  return ProcessRoutine{std::bit_cast<void (*)()>(GetProcAddress(ntdll, name))};
}

HANDLE AsHandle(const ProcessHandle& process) { return reinterpret_cast<HANDLE>(process.raw()); }

void Call(ProcessRoutine routine, const ProcessHandle& process) {
  if (!routine.IsAvailable() || !process.IsOpen()) return;
  (void)std::bit_cast<NtProcessFunction>(routine.address)(AsHandle(process));
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)CloseHandle(reinterpret_cast<HANDLE>(Release()));
}

ProcessRoutine LookUpSuspendRoutine() { return LookUpNtdllRoutine("NtSuspendProcess"); }
ProcessRoutine LookUpResumeRoutine() { return LookUpNtdllRoutine("NtResumeProcess"); }

ProcessHandle OpenForSuspendResume(std::uint32_t process_id) {
  // OpenProcess reports failure with null, not INVALID_HANDLE_VALUE.
  const HANDLE process = OpenProcess(kProcessSuspendResume, FALSE, process_id);
  if (process == nullptr) return ProcessHandle{};
  return ProcessHandle{reinterpret_cast<std::intptr_t>(process)};
}

void SuspendProcess(ProcessRoutine suspend, const ProcessHandle& process) {
  Call(suspend, process);
}

void ResumeProcess(ProcessRoutine resume, const ProcessHandle& process) { Call(resume, process); }

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace pacelock
