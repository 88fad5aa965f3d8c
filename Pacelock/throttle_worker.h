#pragma once
// One target's throttle: the duty cycle that suspends and resumes it every second, run on a
// worker thread of its own until the StopFlag is set.

#include <cstdint>

#include "process_control.h"

namespace pacelock {

/// ThrottleWorker's status, which nobody reads: the thread's result is dropped.
inline constexpr int kWorkerStopped = 0;
inline constexpr int kWorkerCannotOpen = 1;
inline constexpr int kWorkerCannotImport = 2;

/// Throttles one process until the StopFlag is set: suspended for the held phase, running for
/// the rest of the second (10 × `percentage` ms, `percentage` from 0 to 100), each cycle
/// starting one second after the previous one. `target` is the worker's own handle on process
/// `process_id`, closed when the process could not be opened for it (it has ended). The target
/// is always left running when it returns, and while the tool is paused. Prints its own
/// progress and failure lines, and returns one of the statuses above.
int ThrottleWorker(std::uint32_t process_id, std::int32_t percentage, ProcessHandle target);

}  // namespace pacelock
