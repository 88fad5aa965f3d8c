#include "run_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "messages.h"
#include "process_control.h"
#include "stop_flag.h"
#include "throttle_worker.h"

namespace pacelock {
namespace {

constexpr std::chrono::milliseconds kStopTestInterval{500};

// Workers are detached; this is how the main thread learns that all of them have ended.
// Static, so that it outlives every worker's last touch of it.
struct LiveWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};
LiveWorkers live_workers;

// What a new worker is given; it belongs to the worker from the moment its thread starts.
struct WorkerBlock {
  std::uint32_t process_id;
  std::int32_t percentage;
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
  (void)ThrottleWorker(block.process_id, block.percentage);
  {
    const std::lock_guard lock(live_workers.mutex);
    --live_workers.count;
    live_workers.ended.notify_all();
  }
  WaitForProcessEnd();
}

[[nodiscard]] bool StartWorker(std::int32_t target, std::int32_t percentage) {
  {
    const std::lock_guard lock(live_workers.mutex);
    ++live_workers.count;
  }
  try {
    std::thread(RunWorker, WorkerBlock{static_cast<std::uint32_t>(target), percentage}).detach();
    return true;
  } catch (const std::system_error&) {
    const std::lock_guard lock(live_workers.mutex);
    --live_workers.count;
    return false;
  }
}

void WaitForWorkersToEnd() {
  std::unique_lock lock(live_workers.mutex);
  live_workers.ended.wait(lock, [] { return live_workers.count == 0; });
}

// The tool's own process counts as one it cannot open: suspending it would hold the tool, and
// every target it holds at that moment, for ever.
[[nodiscard]] bool CanOpen(std::int32_t target) {
  const auto process_id = static_cast<std::uint32_t>(target);
  return process_id != CurrentProcessId() && OpenForSuspendResume(process_id).IsOpen();
}

void WaitForStop() {
  while (!WaitForStopUntil(std::chrono::steady_clock::now() + kStopTestInterval)) {
  }
}

// A start phase that fails leaves nothing suspended: the workers already started end (each
// resumes its target as it goes) and their targets get one more resume.
[[nodiscard]] int AbandonStart(std::span<const std::int32_t> started,
                               const ProcessControl& control) {
  RequestStop();
  WaitForWorkersToEnd();
  for (const std::int32_t target : started) {
    ResumeProcess(control, OpenForSuspendResume(static_cast<std::uint32_t>(target)));
  }
  return kExitStartFailed;
}

void ResumeEach(std::span<const std::int32_t> targets, const ProcessControl& control) {
  for (const std::int32_t target : targets) {
    const ProcessHandle process = OpenForSuspendResume(static_cast<std::uint32_t>(target));
    if (!process.IsOpen()) {
      PrintCannotOpen(target);
      continue;
    }
    PrintResuming(target);
    ResumeProcess(control, process);
  }
}

}  // namespace

int RunThrottler(const ThrottleRequest& request) {
  const ProcessControl control = FindResumeControl();
  if (!CanResume(control)) {
    PrintCannotImport();
    return kExitStartFailed;
  }
  const std::span<const std::int32_t> targets = request.targets;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!CanOpen(targets[i])) {
      PrintCannotOpen(targets[i]);
      return AbandonStart(targets.first(i), control);
    }
    PrintRunningFor(targets[i]);
    if (!StartWorker(targets[i], request.percentage)) {
      PrintCannotStartThread(targets[i]);
      return AbandonStart(targets.first(i), control);
    }
  }
  WaitForStop();
  WaitForWorkersToEnd();
  ResumeEach(targets, control);
  return kExitStopped;
}

}  // namespace pacelock
