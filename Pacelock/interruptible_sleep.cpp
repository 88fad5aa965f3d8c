// The interruptible sleep: the StopFlag and a pending pause are looked at before each wait, and
// the platform's wait (stop_flag-*.cpp) returns early when either comes.

#include "interruptible_sleep.h"

#include "stop_flag.h"
#include "stop_flag_platform.h"

namespace pacelock {

Wake SleepUntil(Deadline deadline) {
  for (;;) {
    if (StopRequested()) return Wake::kStop;
    if (PausePending()) return Wake::kPause;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wake::kDeadline;
    stop_flag_detail::WaitForWakeOrTimeout(deadline - now);
  }
}

}  // namespace pacelock
