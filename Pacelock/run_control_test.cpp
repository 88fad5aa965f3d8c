#include "run_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "process_control.h"

namespace pacelock {
namespace {

// Suspending its own process would hold the tool for ever: it is refused like a target that
// cannot be opened. (A failed start sets the process-wide StopFlag, so this runs after the
// StopFlag's own test when the cases share a process.)
TEST(RunThrottler, RefusesItsOwnProcessInTheStartPhase) {
  const auto own_id = static_cast<std::int32_t>(CurrentProcessId());
  ThrottleRequest request;
  request.percentage = 50;
  request.targets = {own_id};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = RunThrottler(request);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot open process with ID " + std::to_string(own_id) + ".\n");
  EXPECT_EQ(status, kExitStartFailed);
}

}  // namespace
}  // namespace pacelock
