// The tool's entry: the stop handlers, the output's writer, the parse and the run, and an end
// that waits a bounded time for the lines still queued.

#include <chrono>
#include <span>

#include "command_line.h"
#include "output.h"
#include "resource_limits.h"
#include "run_control.h"
#include "standard_streams.h"
#include "stop_flag.h"

namespace {

// The lines still queued when the run is over get this long; with the loss report's own time
// after it, the tool ends within a second of the interrupt even if nobody reads its output.
constexpr std::chrono::milliseconds kOutputDrainLimit{700};

// A run that lost output does not end as if all went well: a caller that reads the status only
// learns that the lines it kept are incomplete.
int EndWithOutput(int status) {
  const bool whole = pacelock::FinishOutput(std::chrono::steady_clock::now() + kOutputDrainLimit);
  if (!whole && status == pacelock::kExitStopped) return pacelock::kExitOutputLost;
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  pacelock::OpenClosedStandardStreams();
  pacelock::RaiseOpenFileLimit();
  pacelock::InstallStopHandlers();
  pacelock::EndCleanlyOnTerminate();
  pacelock::StartOutput();
  const pacelock::ParseResult parsed = pacelock::ParseCommandLine(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  switch (parsed.outcome) {
    case pacelock::ParseOutcome::kShowUsage:
      pacelock::Emit(pacelock::Stream::kOut, pacelock::UsageText());
      return EndWithOutput(parsed.status);
    case pacelock::ParseOutcome::kInvalid:
      pacelock::Emit(pacelock::Stream::kErr, pacelock::kInvalidParameterLine);
      return EndWithOutput(parsed.status);
    case pacelock::ParseOutcome::kRun:
      break;
  }
  return EndWithOutput(pacelock::RunThrottler(parsed.request));
}
