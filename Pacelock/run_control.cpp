#include "run_control.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "messages.h"
#include "process_control.h"
#include "stop_flag.h"
#include "throttle_worker.h"
#include "worker_gate.h"

namespace pacelock {
namespace {

// The main thread waits until a signal wakes it: the StopFlag's setter and a pause wake every
// waiter at once. The interval only bounds each single wait.
constexpr std::chrono::hours kStopTestInterval{1};

// What a new worker is given; it belongs to the worker from the moment its thread starts.
struct WorkerBlock {
  std::uint32_t process_id;
  std::int32_t percentage;
  ProcessHandle target;
};

// A worker that has reported its end waits for the process to end instead of ending its
// thread. Under Wine, a thread that was still on its way out while the main thread ended the
// process could hang that process's exit after the final pass (the tool's threads all waiting,
// the resume lines all written). A thread that never ends cannot meet the process's end
// halfway; it holds nothing but its stack.
[[noreturn]] void WaitForProcessEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

[[noreturn]] void RunWorker(WorkerBlock block) {
  (void)ThrottleWorker(block.process_id, block.percentage, std::move(block.target));
  CountWorkerOut();
  WaitForProcessEnd();
}

// The worker reaches its target through the start check's handle (ReopenForSuspendResume).
[[nodiscard]] bool StartWorker(std::int32_t target, std::int32_t percentage,
                               const ProcessHandle& checked) {
  const auto process_id = static_cast<std::uint32_t>(target);
  CountWorkerIn();
  try {
    std::thread(RunWorker,
                WorkerBlock{process_id, percentage, ReopenForSuspendResume(checked, process_id)})
        .detach();
    return true;
  } catch (const std::system_error&) {
    CountWorkerOut();
    return false;
  }
}

// The tool's own process counts as one it cannot open: suspending it would hold the tool, and
// every target it holds at that moment, for ever.
[[nodiscard]] ProcessHandle OpenTarget(std::int32_t target) {
  const auto process_id = static_cast<std::uint32_t>(target);
  if (process_id == CurrentProcessId()) return ProcessHandle{};
  return OpenForThrottling(process_id);
}

// Ctrl+Z: every worker lets its target go before the tool stops, and starts afresh after it
// has been continued. A stop that comes first wins.
void HonourPause() {
  if (!PausePending()) return;
  WaitUntilAllAtGate();
  if (!StopRequested()) CarryOutPause();
  OpenGate();
}

void WaitForStop() {
  for (;;) {
    switch (WaitUntil(std::chrono::steady_clock::now() + kStopTestInterval)) {
      case Wake::kStop:
        return;
      case Wake::kPause:
        HonourPause();
        break;
      case Wake::kDeadline:
        break;
    }
  }
}

// A start phase that fails leaves nothing suspended: the workers already started end (each
// resumes its target as it goes) and their targets are let go.
[[nodiscard]] int AbandonStart(std::span<const ProcessHandle> started) {
  RequestStop();
  WaitForWorkersToEnd();
  for (const ProcessHandle& process : started) LetGo(process);
  return kExitStartFailed;
}

// Each target is reached through the handle of its start check, so that an identifier that
// has passed to another process since is never signalled.
void ResumeEach(std::span<const std::int32_t> targets, std::span<const ProcessHandle> checked) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ProcessHandle process =
        ReopenForSuspendResume(checked[i], static_cast<std::uint32_t>(targets[i]));
    if (process.IsOpen()) {
      PrintResuming(targets[i]);
    } else {
      PrintCannotOpen(targets[i]);
    }
    LetGo(checked[i]);
  }
}

}  // namespace

int RunThrottler(const ThrottleRequest& request) {
  if (!CanResume()) {
    PrintCannotImport();
    return kExitStartFailed;
  }
  const std::span<const std::int32_t> targets = request.targets;
  // The start check's handles stay open until the tool ends.
  std::vector<ProcessHandle> checked;
  checked.reserve(targets.size());
  for (const std::int32_t target : targets) {
    ProcessHandle process = OpenTarget(target);
    if (!process.IsOpen()) {
      PrintCannotOpen(target);
      return AbandonStart(checked);
    }
    PrintRunningFor(target);
    checked.push_back(std::move(process));
    if (!StartWorker(target, request.percentage, checked.back())) {
      PrintCannotStartThread(target);
      return AbandonStart(checked);
    }
    HonourPause();
  }
  WaitForStop();
  WaitForWorkersToEnd();
  ResumeEach(targets, checked);
  return kExitStopped;
}

}  // namespace pacelock
