#pragma once
// The tool's main flow after the parse: the start phase, the wait for the stop, the final
// resume pass, and the end when memory runs out.

#include "command_line.h"

namespace pacelock {

/// The tool's main flow after a successful parse: checks the entry point and each target,
/// starts one worker per target, waits for the StopFlag, waits for every worker to end, then
/// resumes each target once. Returns the exit status. The stop handlers must be installed.
[[nodiscard]] int RunThrottler(const ThrottleRequest& request);

/// Makes std::terminate, which the runtime calls when memory runs out so far that not even an
/// exception can be made, end the tool with a line on standard error and status 1, after
/// every target the run holds has been let go. Call once, early in main.
void EndCleanlyOnTerminate();

}  // namespace pacelock
