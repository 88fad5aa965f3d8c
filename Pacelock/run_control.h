#pragma once

#include "command_line.h"

namespace pacelock {

/// The tool's main flow after a successful parse: checks the entry point and each target,
/// starts one worker per target, waits for the StopFlag, waits for every worker to end, then
/// resumes each target once. Returns the exit status. The stop handlers must be installed.
[[nodiscard]] int RunThrottler(const ThrottleRequest& request);

}  // namespace pacelock
