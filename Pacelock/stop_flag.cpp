#include "stop_flag.h"

#include <atomic>

#include "stop_flag_platform.h"

namespace pacelock {
namespace {

std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free flag");

}  // namespace

void stop_flag_detail::SetFlag() { stop_flag.store(1); }

void RequestStop() {
  stop_flag_detail::SetFlag();
  stop_flag_detail::WakeWaiters();
}

bool StopRequested() { return stop_flag.load() != 0; }

bool WaitForStopUntil(Deadline deadline) {
  while (!StopRequested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    stop_flag_detail::WaitForWakeOrTimeout(deadline - now);
  }
  return true;
}

}  // namespace pacelock
