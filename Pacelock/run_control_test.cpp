// The run control's start phase on a target it must refuse, its own process, and the line of an
// end by std::terminate.

#include "run_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "process_control.h"
#include "resource_limits.h"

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

// An exception that escapes a thread ends the tool through std::terminate, as one from a
// worker would; the line names the cause, out of memory only for a failed allocation. A
// terminate with no exception in flight is the runtime's when it cannot make one at all.
TEST(EndCleanlyOnTerminate, NamesTheCauseOnStandardError) {
  using testing::Eq;
  const LimitText limit = DescribeMemoryLimit();  // the same in the child
  const auto out_of_memory =
      Eq(limit[0] == '\0' ? std::string("Out of memory.\n")
                          : "Out of memory (" + std::string(limit.data()) + ").\n");
  const std::system_error no_thread(
      std::make_error_code(std::errc::resource_unavailable_try_again));
  struct Case {
    const char* name;
    std::function<void()> end;
    testing::Matcher<const std::string&> child_stderr;
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, out_of_memory},
      {"no exception", [] { std::terminate(); }, out_of_memory},
      {"system_error", [&] { throw no_thread; },
       Eq(std::string("Internal error: ") + no_thread.what() + ".\n")},
      {"runtime_error", [] { throw std::runtime_error("no room in the table"); },
       Eq(std::string("Internal error: no room in the table.\n"))},
      {"not a std::exception", [] { throw 7; }, Eq(std::string("Internal error.\n"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          EndCleanlyOnTerminate();
          std::thread(c.end).join();
        },
        testing::ExitedWithCode(kExitStartFailed), c.child_stderr);
  }
}

}  // namespace
}  // namespace pacelock
