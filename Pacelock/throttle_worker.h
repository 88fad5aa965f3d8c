#pragma once

#include <chrono>
#include <cstdint>

#include "process_control.h"

namespace pacelock {

inline constexpr int kWorkerStopped = 0;
inline constexpr int kWorkerCannotOpen = 1;
inline constexpr int kWorkerCannotImport = 2;

inline constexpr std::chrono::milliseconds kCycle{1000};

/// The two phases of one cycle for a percentage from 0 to 100: held first, then free.
struct DutyCycle {
  std::chrono::milliseconds held;
  std::chrono::milliseconds free;
};
[[nodiscard]] DutyCycle DutyCycleFor(std::int32_t percentage);

/// Throttles one process until the StopFlag is set: suspended for the held phase, running for
/// the free phase, each cycle starting one kCycle after the previous one. `target` is the
/// worker's own handle on process `process_id`, closed when the process could not be opened
/// for it (it has ended). The target is always left running when it returns, and while the
/// tool is paused. Prints its own progress and failure lines.
int ThrottleWorker(std::uint32_t process_id, std::int32_t percentage, ProcessHandle target);

}  // namespace pacelock
