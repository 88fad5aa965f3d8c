#pragma once
// The command line: the switches /C and /T with their values, the usage text, and the exit
// statuses of the tool.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pacelock {

/// Exit statuses of the tool.
inline constexpr int kExitStopped = 0;        // ended after the interrupt and the final resume
inline constexpr int kExitStartFailed = 1;    // entry point missing or a target not openable
inline constexpr int kExitUsage = 2;          // the usage text was shown
inline constexpr int kExitUnknownSwitch = 3;  // a switch letter other than C or T
inline constexpr int kExitBadValue = 4;  // a value no switch awaits, or a percentage outside 0..100
inline constexpr int kExitOutputLost = 1;  // a run that would end with 0 lost output lines

inline constexpr std::int32_t kDefaultPercentage = 100;

/// What a run throttles: the share of each second the targets may run, and the targets in
/// command-line order (duplicates kept).
struct ThrottleRequest {
  std::int32_t percentage = kDefaultPercentage;
  std::vector<std::int32_t> targets;
};

enum class ParseOutcome {
  kRun,        // `request` holds the run
  kShowUsage,  // print UsageText(), end with kExitUsage
  kInvalid,    // print kInvalidParameterLine, end with `status`
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kRun;
  int status = kExitStopped;
  ThrottleRequest request;
};

inline constexpr std::string_view kInvalidParameterLine = "Invalid parameter.\n";

/// Parses the arguments as the system passes them; the first is the tool's own name.
[[nodiscard]] ParseResult ParseCommandLine(std::span<const char* const> arguments);

/// The whole usage text, every line ending in a line break.
[[nodiscard]] std::string_view UsageText();

/// The runtime's `atoi`: leading white space, an optional sign, then digits up to the first
/// other character; no digits give 0. Saturates at the 32-bit limits instead of overflowing.
[[nodiscard]] std::int32_t ConvertValue(const char* text);

}  // namespace pacelock
