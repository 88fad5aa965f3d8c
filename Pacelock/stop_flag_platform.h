#pragma once
// The seam between the shared StopFlag logic (stop_flag.cpp, interruptible_sleep.cpp) and its
// per-platform half.

#include <chrono>

namespace pacelock::stop_flag_detail {

/// Wakes every thread in WaitForWakeOrTimeout for good. Async-signal-safe on Linux.
void WakeWaiters();

/// Blocks for `remaining` at most; returns early once WakeWaiters has been called or while a
/// pause is pending.
void WaitForWakeOrTimeout(std::chrono::nanoseconds remaining);

}  // namespace pacelock::stop_flag_detail
