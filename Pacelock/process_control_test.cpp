// Opening processes by identifier, and the system's routines for suspending and resuming them.

#include "process_control.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pacelock {
namespace {

TEST(OpenForSuspendResume, OpensALiveProcess) {
  EXPECT_TRUE(OpenForSuspendResume(CurrentProcessId()).IsOpen());
}

// As signed numbers these are 0, -1 and the most negative value: on Linux they would name a
// process group or every process, and must never reach the system.
TEST(OpenForSuspendResume, RefusesIdentifiersThatNameNoSingleProcess) {
  for (const std::uint32_t id : {0U, 0xFFFFFFFFU, 0x80000000U, 2147483644U}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(OpenForSuspendResume(id).IsOpen());
  }
}

TEST(ProcessControl, IsFoundOnThisSystem) {
  FindProcessControlRoutines();
  EXPECT_TRUE(CanResume());
  EXPECT_TRUE(CanSuspendAndResume());
}

}  // namespace
}  // namespace pacelock
