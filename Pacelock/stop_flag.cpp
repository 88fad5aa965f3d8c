// The StopFlag itself: one lock-free flag, set once for good, and RequestStop, which sets it and
// wakes every sleeper.

#include "stop_flag.h"

#include <atomic>

#include "stop_flag_platform.h"

namespace pacelock {
namespace {

std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free flag");

}  // namespace

// Async-signal-safe: the signal handlers call it.
void RequestStop() {
  stop_flag.store(1);
  stop_flag_detail::WakeWaiters();
}

bool StopRequested() { return stop_flag.load() != 0; }

}  // namespace pacelock
