#pragma once
// The StopFlag, which the tool's signal handlers set once for good (Ctrl+C and the tool's other
// ends), and the pause that job control (Ctrl+Z) asks for.

namespace pacelock {

/// Installs the handlers that set the StopFlag: SIGINT through `signal`, and the tool's other
/// ends. On Linux every catchable signal whose default action ends a process ends the tool the
/// same orderly way (a fault of the tool's own keeps its default action), and Ctrl+Z (SIGTSTP,
/// and SIGTTIN and SIGTTOU) asks for a pause instead of stopping the process at once. On
/// Windows: Ctrl+Break, console close, logoff and shutdown. A second interrupt during the
/// shutdown is swallowed. On Linux a signal that the caller left ignored stays ignored, and the
/// handled ones are unblocked in the calling thread (which the later threads inherit); no
/// handler restarts the call it interrupted. Call once, first in main.
void InstallStopHandlers();

/// Sets the StopFlag from ordinary code and wakes every sleeper (SleepUntil), as an interrupt
/// would.
void RequestStop();

[[nodiscard]] bool StopRequested();

/// Whether a job-control stop (Ctrl+Z) has come and not yet been carried out. Never on Windows.
[[nodiscard]] bool PausePending();

/// Stops the tool's own process as the pending job-control signal asks, the way the system
/// would have, and returns once it runs again (SIGCONT); the pause is then no longer pending.
/// A process that the system would not stop (its process group has no shell to continue it)
/// returns at once. Call only while no target is held.
void CarryOutPause();

}  // namespace pacelock
