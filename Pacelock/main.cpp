#include <cstdio>
#include <span>
#include <string_view>

#include "command_line.h"
#include "run_control.h"
#include "standard_streams.h"
#include "stop_flag.h"

namespace {

void Write(std::string_view text, std::FILE* stream) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char* argv[]) {
  pacelock::OpenClosedStandardStreams();
  pacelock::InstallStopHandlers();
  const pacelock::ParseResult parsed = pacelock::ParseCommandLine(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  switch (parsed.outcome) {
    case pacelock::ParseOutcome::kShowUsage:
      Write(pacelock::UsageText(), stdout);
      return parsed.status;
    case pacelock::ParseOutcome::kInvalid:
      Write(pacelock::kInvalidParameterLine, stderr);
      return parsed.status;
    case pacelock::ParseOutcome::kRun:
      break;
  }
  return pacelock::RunThrottler(parsed.request);
}
