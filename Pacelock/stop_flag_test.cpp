// The StopFlag and the interruptible sleep: a sleep to its deadline, and an interrupt that
// wakes every sleeper at once.

#include "stop_flag.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "interruptible_sleep.h"

namespace pacelock {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The StopFlag is one-way and process-wide, so the whole story is one run, in a death test's
// child process: it finds the flag unset and leaves it unset for the cases after it, in
// whatever order they run.
void SleepAndInterrupt() {
  InstallStopHandlers();

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(SleepUntil(start + milliseconds(50)), Wake::kDeadline);
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  EXPECT_FALSE(StopRequested());

  std::array<Clock::time_point, 3> woken_at{};
  std::array<std::thread, 3> waiters;
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    waiters[i] = std::thread([&woken_at, i] {
      if (SleepUntil(Clock::now() + std::chrono::seconds(30)) == Wake::kStop) {
        woken_at[i] = Clock::now();
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(100));
  const Clock::time_point raised = Clock::now();
  std::raise(SIGINT);
  for (std::thread& waiter : waiters) waiter.join();

  EXPECT_TRUE(StopRequested());
  for (const Clock::time_point woken : woken_at) {
    EXPECT_GE(woken, raised);  // not at the deadline, and not before the interrupt
    // Generous for a loaded machine; the benchmark measures the real latency.
    EXPECT_LT(woken - raised, milliseconds(500));
  }
}

// A death test's child reports nothing of its own: its failures are caught here and told on its
// standard error, which the parent shows when the status is not 0.
[[noreturn]] void SleepAndInterruptAndExit() {
  testing::TestPartResultArray failures;
  {
    const testing::ScopedFakeTestPartResultReporter catching(&failures);
    SleepAndInterrupt();
  }
  for (int i = 0; i < failures.size(); ++i) {
    const testing::TestPartResult& failure = failures.GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                 failure.line_number(), failure.message());
  }
  std::fflush(stderr);
  std::_Exit(failures.size() == 0 ? 0 : 1);
}

TEST(StopFlag, SleepsUntilTheDeadlineThenWakesEverySleeperAtOnceOnInterrupt) {
  EXPECT_EXIT(SleepAndInterruptAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pacelock
