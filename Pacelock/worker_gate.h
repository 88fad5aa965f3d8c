#pragma once
// The main thread's view of its detached workers: how many still run, and the gate at which
// they wait, each with its target let go, while the tool itself is stopped by job control.

#include <chrono>

namespace pacelock {

/// Counts a worker in before its thread starts, and out when it ends.
void CountWorkerIn();
void CountWorkerOut();

/// Main thread: returns once every worker counted in has ended.
void WaitForWorkersToEnd();

/// The same, but for `limit` at most; returns whether they all ended.
[[nodiscard]] bool WaitForWorkersToEndFor(std::chrono::milliseconds limit);

/// Main thread: returns once every worker counted in waits at the gate, or the StopFlag is set.
void WaitUntilAllAtGate();

/// Main thread: lets every worker waiting at the gate go on.
void OpenGate();

/// Worker, with its target running: waits at the gate until the main thread opens it or the
/// StopFlag is set.
void WaitAtGate();

}  // namespace pacelock
