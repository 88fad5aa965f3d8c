// The run control's start phase on a target it must refuse: its own process.

#include "run_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "process_control.h"

namespace pacelock {
namespace {

constexpr const char* kOwnIdPrefix = "child's own ID ";

// In a death test's child process: the failed start sets the one-way, process-wide StopFlag,
// which no later case may see, and a flag that an earlier case set would end the start before
// its check. Standard error is the parent's to compare: the run's lines, then the child's own
// identifier (a forked child's is not the parent's). Standard output, which should stay empty,
// is told there too.
[[noreturn]] void StartOnOwnProcessAndExit() {
  const auto own_id = static_cast<std::int32_t>(CurrentProcessId());
  ThrottleRequest request;
  request.percentage = 50;
  request.targets = {own_id};
  testing::internal::CaptureStdout();
  const int status = RunThrottler(request);
  const std::string out = testing::internal::GetCapturedStdout();
  if (!out.empty()) std::fprintf(stderr, "standard output: %s", out.c_str());
  std::fprintf(stderr, "%s%d\n", kOwnIdPrefix, own_id);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(status);
}

// The child's standard error: the refusal of the identifier that the child names after it.
class RefusesOwnId : public testing::MatcherInterface<const std::string&> {
 public:
  bool MatchAndExplain(const std::string& child_stderr,
                       testing::MatchResultListener*) const override {
    const std::size_t at = child_stderr.rfind(kOwnIdPrefix);
    if (at == std::string::npos || child_stderr.back() != '\n') return false;
    const std::size_t id_at = at + std::string_view(kOwnIdPrefix).size();
    const std::string own_id = child_stderr.substr(id_at, child_stderr.size() - 1 - id_at);
    return child_stderr.substr(0, at) == "Cannot open process with ID " + own_id + ".\n";
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is \"Cannot open process with ID N.\" for the child's own ID N, and nothing else";
  }
};

// Suspending its own process would hold the tool for ever: it is refused like a target that
// cannot be opened.
TEST(RunThrottler, RefusesItsOwnProcessInTheStartPhase) {
  EXPECT_EXIT(StartOnOwnProcessAndExit(), testing::ExitedWithCode(kExitStartFailed),
              testing::MakeMatcher(new RefusesOwnId));
}

}  // namespace
}  // namespace pacelock
