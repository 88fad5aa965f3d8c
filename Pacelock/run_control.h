#pragma once
// The tool's main flow after the parse: the start phase, the wait for the stop, the final
// resume pass, and the end by std::terminate.

#include "command_line.h"

namespace pacelock {

/// The tool's main flow after a successful parse: checks the entry point and each target,
/// starts one worker per target, waits for the StopFlag, waits for every worker to end, then
/// resumes each target once. Returns the exit status. The stop handlers must be installed.
[[nodiscard]] int RunThrottler(const ThrottleRequest& request);

/// Makes std::terminate end the tool with a line on standard error and status 1, after every
/// target the run holds has been let go (see LetGoWithoutAllocating). The runtime calls it when
/// memory runs out so far that not even an exception can be made, and for an exception that
/// nothing catches: the line is "Out of memory." (with the address-space limit, if any) for
/// those of memory, "Internal error: WHAT." for any other. Call once, early in main.
void EndCleanlyOnTerminate();

}  // namespace pacelock
