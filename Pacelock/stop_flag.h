#pragma once

#include <chrono>

namespace pacelock {

using Deadline = std::chrono::steady_clock::time_point;

/// Installs the handlers that set the StopFlag: SIGINT through `signal`, and the tool's other
/// ends (SIGTERM, SIGHUP and SIGQUIT on Linux; Ctrl+Break, console close, logoff and shutdown on
/// Windows). A second interrupt during the shutdown is swallowed. Call once, first in main.
void InstallStopHandlers();

/// Asks the system to run the calling thread promptly when it wakes (Linux: the shortest time
/// slice, so that a woken thread takes its turn before busy processes finish theirs).
void PrepareForPromptWakeUps();

/// Sets the StopFlag from ordinary code and wakes every waiter, as an interrupt would.
void RequestStop();

[[nodiscard]] bool StopRequested();

/// Blocks until the StopFlag is set or `deadline` has come, whichever is first; true when the
/// stop was requested. Every waiting thread wakes at once when the flag is set.
[[nodiscard]] bool WaitForStopUntil(Deadline deadline);

}  // namespace pacelock
