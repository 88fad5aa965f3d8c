// Windows: processes reached through OpenProcess handles and held by NTDLL's NtSuspendProcess
// and NtResumeProcess, with one count of this run's suspensions per process taken in charge.

#include <windows.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "process_control.h"

namespace pacelock {
namespace {

using NtProcessFunction = LONG(NTAPI*)(HANDLE);

constexpr DWORD kProcessSuspendResume = 0x0800;

// NTDLL's routines as FindProcessControlRoutines found them, null when missing; written before
// any worker starts and read by every thread after.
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

// This run's suspensions of each process taken in charge, not yet matched by a resume: the
// system counts every suspension of a process, whoever made it, and the process runs when the
// count is back to 0; a resume of ours must never undo one of somebody else's. The count is
// shared by the workers of an identifier listed more than once, and carried by their handles.
struct Suspensions {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::unique_ptr<std::atomic<int>>> by_id;
};
Suspensions& OwnSuspensions() {
  static auto* const suspensions = new Suspensions;  // never destroyed: workers outlive main
  return *suspensions;
}

std::atomic<int>* SuspensionsOf(const ProcessHandle& process) {
  return reinterpret_cast<std::atomic<int>*>(process.charge());
}

bool TakeOneBack(std::atomic<int>& count) {
  int seen = count.load();
  while (seen > 0 && !count.compare_exchange_weak(seen, seen - 1)) {
  }
  return seen > 0;
}

// The suspend/resume handle cannot tell: a process that has ended stays openable by its
// identifier for as long as a handle on it (the start check's) is open.
bool HasEnded(std::uint32_t process_id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return false;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  (void)CloseHandle(process);
  return ended;
}

}  // namespace

void ProcessHandle::Close() {
  if (IsOpen()) (void)CloseHandle(reinterpret_cast<HANDLE>(Release()));
}

void FindProcessControlRoutines() {
  suspend_routine.store(LookUpNtdllRoutine("NtSuspendProcess"));
  resume_routine.store(LookUpNtdllRoutine("NtResumeProcess"));
}

bool CanResume() { return resume_routine.load() != nullptr; }

bool CanSuspendAndResume() { return suspend_routine.load() != nullptr && CanResume(); }

// The system schedules a woken thread promptly enough as it is.
void PrepareForPromptWakeUps() {}

ProcessHandle OpenForSuspendResume(std::uint32_t process_id) {
  // OpenProcess reports failure with null, not INVALID_HANDLE_VALUE.
  const HANDLE process = OpenProcess(kProcessSuspendResume, FALSE, process_id);
  if (process == nullptr) return ProcessHandle{};
  return ProcessHandle{reinterpret_cast<std::intptr_t>(process)};
}

ProcessHandle ReopenForSuspendResume(const ProcessHandle& held, std::uint32_t process_id) {
  if (!held.IsOpen() || HasEnded(process_id)) return ProcessHandle{};
  ProcessHandle process = OpenForSuspendResume(process_id);
  process.set_charge(held.charge());
  return process;
}

ProcessHandle OpenForThrottling(std::uint32_t process_id) {
  ProcessHandle process = OpenForSuspendResume(process_id);
  if (!process.IsOpen()) return process;
  Suspensions& suspensions = OwnSuspensions();
  const std::lock_guard lock(suspensions.mutex);
  std::unique_ptr<std::atomic<int>>& count = suspensions.by_id[process_id];
  if (count == nullptr) count = std::make_unique<std::atomic<int>>(0);
  process.set_charge(reinterpret_cast<std::intptr_t>(count.get()));
  return process;
}

void LetGo(const ProcessHandle& taken) {
  std::atomic<int>* const count = SuspensionsOf(taken);
  if (count == nullptr) return;
  while (TakeOneBack(*count)) Call(resume_routine, taken);
}

// Nothing here allocates or waits for a lock.
void LetGoWithoutAllocating(const ProcessHandle& taken) { LetGo(taken); }

// A process not taken in charge (the unit tests') is suspended and resumed directly.
void SuspendProcess(const ProcessHandle& process) {
  Call(suspend_routine, process);
  std::atomic<int>* const count = SuspensionsOf(process);
  if (count != nullptr) ++*count;
}

void ResumeProcess(const ProcessHandle& process) {
  std::atomic<int>* const count = SuspensionsOf(process);
  if (count == nullptr || TakeOneBack(*count)) Call(resume_routine, process);
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace pacelock
