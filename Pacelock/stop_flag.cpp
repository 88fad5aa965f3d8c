/*
 * Keeps one process-wide, one-way stop flag and a deadline wait that rechecks it, leaving the
 * actual blocking and waking to the platform half.
 */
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
  // The flag goes first, so that a woken waiter finds it set.
  stop_flag_detail::SetFlag();
  stop_flag_detail::WakeWaiters();
}

bool StopRequested() { return stop_flag.load() != 0; }

Wake WaitUntil(Deadline deadline) {
  for (;;) {
    if (StopRequested()) return Wake::kStop;
    if (PausePending()) return Wake::kPause;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wake::kDeadline;
    // The remainder is positive here, and an early return only repeats the checks.
    stop_flag_detail::WaitForWakeOrTimeout(deadline - now);
  }
}

}  // namespace pacelock
