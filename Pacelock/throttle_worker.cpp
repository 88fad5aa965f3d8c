// One target's duty cycle: suspend, sleep the held phase, resume, sleep to the next second, until
// the stop, letting the target go while the tool is paused.

#include "throttle_worker.h"

#include "interruptible_sleep.h"
#include "messages.h"
#include "process_control.h"
#include "stop_flag.h"
#include "worker_gate.h"

namespace pacelock {
namespace {

constexpr std::chrono::milliseconds kCycle{1000};

// The cycle's first phase; the target runs for the rest of it.
std::chrono::milliseconds HeldPhaseFor(std::int32_t percentage) {
  return kCycle - std::chrono::milliseconds{10 * percentage};
}

// Keeps the schedule absolute; only after a delay longer than a whole cycle (a machine that
// slept, a thread starved for long) does it start afresh instead of racing through the backlog.
Deadline NextCycleStart(Deadline cycle_start) {
  const Deadline next = cycle_start + kCycle;
  const Deadline now = std::chrono::steady_clock::now();
  return now - next > kCycle ? now : next;
}

// A pause (Ctrl+Z on the tool) finds the target running: the worker waits at the gate while
// the tool is stopped, and starts a fresh cycle when it runs again.
void Cycle(const ProcessHandle& target, std::chrono::milliseconds held_phase) {
  Deadline cycle_start = std::chrono::steady_clock::now();
  for (;;) {
    if (StopRequested()) return;
    if (PausePending()) {
      WaitAtGate();
      cycle_start = std::chrono::steady_clock::now();
      continue;
    }
    SuspendProcess(target);
    const Wake held = SleepUntil(cycle_start + held_phase);
    ResumeProcess(target);
    if (held != Wake::kDeadline) continue;
    cycle_start = NextCycleStart(cycle_start);
    (void)SleepUntil(cycle_start);
  }
}

}  // namespace

int ThrottleWorker(std::uint32_t process_id, std::int32_t percentage, ProcessHandle target) {
  PrepareForPromptWakeUps();
  if (!CanSuspendAndResume()) {
    PrintCannotImport();
    return kWorkerCannotImport;
  }
  const auto printed_id = static_cast<std::int32_t>(process_id);
  if (!target.IsOpen()) {
    PrintCannotOpen(printed_id);
    return kWorkerCannotOpen;
  }
  PrintThrottling(printed_id);
  Cycle(target, HeldPhaseFor(percentage));
  return kWorkerStopped;
}

}  // namespace pacelock
