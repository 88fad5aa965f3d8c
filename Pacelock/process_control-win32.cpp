#include <windows.h>

#include <bit>

#include "process_control.h"

namespace pacelock {
namespace {

using NtProcessFunction = LONG(NTAPI*)(HANDLE);

constexpr DWORD kProcessSuspendResume = 0x0800;

using Routine = void (*)();

Routine LookUpNtdllRoutine(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"NTDLL");
  return std::bit_cast<Routine>(GetProcAddress(ntdll, name));
}

HANDLE AsHandle(const ProcessHandle& process) { return reinterpret_cast<HANDLE>(process.raw()); }

void Call(Routine routine, const ProcessHandle& process) {
  if (routine == nullptr || !process.IsOpen()) return;
  (void)std::bit_cast<NtProcessFunction>(routine)(AsHandle(process));
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)CloseHandle(reinterpret_cast<HANDLE>(Release()));
}

ProcessControl FindResumeControl() { return {.resume = LookUpNtdllRoutine("NtResumeProcess")}; }

ProcessControl FindSuspendResumeControl() {
  return {.suspend = LookUpNtdllRoutine("NtSuspendProcess"),
          .resume = LookUpNtdllRoutine("NtResumeProcess")};
}

bool CanResume(const ProcessControl& control) { return control.resume != nullptr; }

bool CanSuspendAndResume(const ProcessControl& control) {
  return control.suspend != nullptr && CanResume(control);
}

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

void SuspendProcess(const ProcessControl& control, const ProcessHandle& process) {
  Call(control.suspend, process);
}

void ResumeProcess(const ProcessControl& control, const ProcessHandle& process) {
  Call(control.resume, process);
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace pacelock
