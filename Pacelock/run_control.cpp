// The tool's main flow: the start phase that checks each target and starts its worker, the wait
// for the stop (honouring pauses), the final resume pass, and the end by std::terminate.

#include "run_control.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "interruptible_sleep.h"
#include "messages.h"
#include "output_stream.h"
#include "process_control.h"
#include "resource_limits.h"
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
  (void)ThrottleWorker(block.process_id, block.percentage, std::move(block.target));  // unread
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
  } catch (const std::exception&) {  // no thread, or no memory for it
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
    switch (SleepUntil(std::chrono::steady_clock::now() + kStopTestInterval)) {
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

// The targets the run holds, for the end by std::terminate: the start check's handles, whose
// storage is reserved before the first is opened.
std::atomic<const ProcessHandle*> held_targets{nullptr};
std::atomic<std::size_t> held_count{0};

void TrackHeld(const std::vector<ProcessHandle>& checked) {
  held_targets.store(checked.data());
  held_count.store(checked.size());
}

// The handles go when the run returns; an end by std::terminate after it has nothing to let go.
struct HeldTracking {
  explicit HeldTracking(const std::vector<ProcessHandle>& checked) { TrackHeld(checked); }
  ~HeldTracking() {
    held_count.store(0);
    held_targets.store(nullptr);
  }
  HeldTracking(const HeldTracking&) = delete;
  HeldTracking& operator=(const HeldTracking&) = delete;
};

// A worker that sees the StopFlag lets its target go at once; one that is itself the thread
// in std::terminate never ends, hence the bound.
constexpr std::chrono::milliseconds kWorkersLetGoWithin{200};

using EndLine = std::array<char, 240>;

int FormatOutOfMemory(EndLine& line) {
  const LimitText limit = DescribeMemoryLimit();
  if (limit[0] == '\0') return std::snprintf(line.data(), line.size(), "Out of memory.\n");
  return std::snprintf(line.data(), line.size(), "Out of memory (%s).\n", limit.data());
}

// What ended the tool, from the exception in flight. With none, the runtime could not even
// make the exception object: the tool calls std::terminate nowhere itself. Rethrowing the
// exception in flight allocates nothing.
int FormatEndLine(EndLine& line) {
  try {
    const std::exception_ptr in_flight = std::current_exception();
    if (in_flight == nullptr) return FormatOutOfMemory(line);
    std::rethrow_exception(in_flight);
  } catch (const std::bad_alloc&) {
    return FormatOutOfMemory(line);
  } catch (const std::exception& error) {
    return std::snprintf(line.data(), line.size(), "Internal error: %.200s.\n", error.what());
  } catch (...) {
    return std::snprintf(line.data(), line.size(), "Internal error.\n");
  }
}

[[noreturn]] void EndOnTerminate() {
  RequestStop();
  (void)WaitForWorkersToEndFor(kWorkersLetGoWithin);
  const ProcessHandle* const targets = held_targets.load();
  const std::size_t count = held_count.load();
  for (std::size_t i = 0; targets != nullptr && i < count; ++i) {
    LetGoWithoutAllocating(targets[i]);
  }
  EndLine line{};
  const int length = FormatEndLine(line);
  // Straight to the stream: the output's queue may be what could not grow.
  if (length > 0) {
    (void)output_detail::WriteSome(
        2, std::string_view(line.data(), static_cast<std::size_t>(length)), kWorkersLetGoWithin);
  }
  std::_Exit(kExitStartFailed);
}

}  // namespace

void EndCleanlyOnTerminate() { (void)std::set_terminate(EndOnTerminate); }

int RunThrottler(const ThrottleRequest& request) {
  FindProcessControlRoutines();
  if (!CanResume()) {
    PrintCannotImport();
    return kExitStartFailed;
  }
  const std::span<const std::int32_t> targets = request.targets;
  // The start check's handles stay open until the tool ends.
  std::vector<ProcessHandle> checked;
  checked.reserve(targets.size());
  const HeldTracking tracking(checked);
  for (const std::int32_t target : targets) {
    // An interrupt during a long start ends it: the targets not reached yet were never held.
    if (StopRequested()) break;
    ProcessHandle process = OpenTarget(target);
    if (!process.IsOpen()) {
      if (AtOpenFileLimit()) {
        PrintOpenFileLimit(checked.size(), targets.size());
      } else {
        PrintCannotOpen(target);
      }
      return AbandonStart(checked);
    }
    PrintRunningFor(target);
    checked.push_back(std::move(process));
    TrackHeld(checked);
    if (!StartWorker(target, request.percentage, checked.back())) {
      PrintCannotStartThread(target);
      PrintThreadLimits(checked.size() - 1, targets.size());
      return AbandonStart(checked);
    }
    HonourPause();
  }
  WaitForStop();
  WaitForWorkersToEnd();
  ResumeEach(targets.first(checked.size()), checked);
  return kExitStopped;
}

}  // namespace pacelock
