#pragma once
// The sleep of the duty cycle's phases and of the main thread's wait for the end: one that the
// StopFlag or a pause (Ctrl+Z) cuts short, for every sleeping thread at once.

#include <chrono>

namespace pacelock {

using Deadline = std::chrono::steady_clock::time_point;

/// What ended a sleep: its deadline, the StopFlag, or a pending pause.
enum class Wake { kDeadline, kStop, kPause };

/// Sleeps until the StopFlag is set, a pause is pending or `deadline` has come, whichever is
/// first (the StopFlag is looked at first). Every sleeping thread wakes at once when the flag
/// is set or a pause is asked for.
[[nodiscard]] Wake SleepUntil(Deadline deadline);

}  // namespace pacelock
