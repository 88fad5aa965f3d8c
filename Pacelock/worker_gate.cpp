// The count of live workers and the gate at which they wait during a pause, under one mutex.

#include "worker_gate.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "stop_flag.h"

namespace pacelock {
namespace {

// The StopFlag is set in a signal handler, which cannot notify a condition variable: waits on
// one look at the flag this often.
constexpr std::chrono::milliseconds kStopLookInterval{50};

// Static, so that it outlives every worker's last touch of it.
struct Workers {
  std::mutex mutex;
  std::condition_variable changed;
  int live = 0;
  int at_gate = 0;  // each with its target running and about to look at the pause again
  std::uint64_t openings = 0;
};
Workers workers;

}  // namespace

void CountWorkerIn() {
  const std::lock_guard lock(workers.mutex);
  ++workers.live;
}

void CountWorkerOut() {
  const std::lock_guard lock(workers.mutex);
  --workers.live;
  workers.changed.notify_all();
}

void WaitForWorkersToEnd() {
  std::unique_lock lock(workers.mutex);
  workers.changed.wait(lock, [] { return workers.live == 0; });
}

bool WaitForWorkersToEndFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(workers.mutex);
  return workers.changed.wait_for(lock, limit, [] { return workers.live == 0; });
}

void WaitUntilAllAtGate() {
  std::unique_lock lock(workers.mutex);
  while (workers.at_gate < workers.live && !StopRequested()) {
    workers.changed.wait_for(lock, kStopLookInterval);
  }
}

void OpenGate() {
  const std::lock_guard lock(workers.mutex);
  ++workers.openings;
  workers.changed.notify_all();
}

void WaitAtGate() {
  std::unique_lock lock(workers.mutex);
  ++workers.at_gate;
  workers.changed.notify_all();
  const std::uint64_t opening = workers.openings;
  while (workers.openings == opening && !StopRequested()) {
    workers.changed.wait_for(lock, kStopLookInterval);
  }
  --workers.at_gate;
}

}  // namespace pacelock
