// The parse of the command line, the conversion of values as the runtime's atoi does it, and the
// usage text.

#include "command_line.h"

#include <limits>

namespace pacelock {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  }
  return true;
}

bool AsksForUsage(std::span<const char* const> arguments) {
  if (arguments.size() < 2) return true;
  const std::string_view first = arguments[1];
  return EqualsIgnoringCase(first, "-?") || EqualsIgnoringCase(first, "/?");
}

// An empty argument is a value, and so is " -1" with its leading space, while "-5" counts as a
// switch with the letter 5.
bool IsSwitch(std::string_view argument) {
  return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

ParseResult Invalid(int status) { return {ParseOutcome::kInvalid, status, {}}; }

bool IsValidPercentage(std::int32_t percentage) { return percentage >= 0 && percentage <= 100; }

}  // namespace

std::int32_t ConvertValue(const char* text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  while (IsSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::int64_t magnitude = 0;
  // The limit is kMax + 1 so that -2147483648 comes through exactly. One more digit after it gives
  // at most 21474836489, far inside 64 bits.
  for (; IsDigit(*text); ++text) {
    // Once past the limit the value is pinned; further digits cannot bring it back.
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (*text - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > kMax) return static_cast<std::int32_t>(kMax);
  if (value < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(value);
}

std::string_view UsageText() {
  return "Pacelock.exe\n"
         "Usage: Pacelock.exe [<parameter>] [<value>]\n"
         "\n"
         "Throttles process(es) by percentage. Suspends and resumes processes for achieving this.\n"
         "Parameter:\n"
         "/C - throttling value from 1 to 100.\n"
         "/T - throttle process(es) PID(s).\n";
}

ParseResult ParseCommandLine(std::span<const char* const> arguments) {
  if (AsksForUsage(arguments)) return {ParseOutcome::kShowUsage, kExitUsage, {}};

  ParseResult result;
  bool value_awaited = false;
  bool collecting = false;
  for (const char* argument : arguments.subspan(1)) {
    if (IsSwitch(argument)) {
      // For a lone "/" this reads the string's terminating null, which matches no letter.
      const char letter = ToUpperAscii(argument[1]);
      if (letter == 'C') {
        value_awaited = true;
        collecting = false;
      } else if (letter == 'T') {
        collecting = true;
        value_awaited = false;
      } else {
        return Invalid(kExitUnknownSwitch);
      }
    } else if (collecting) {
      result.request.targets.push_back(ConvertValue(argument));
    } else if (value_awaited) {
      result.request.percentage = ConvertValue(argument);
      // One /C takes one value, so in "/T 10 /C 50 20" the 20 is refused.
      value_awaited = false;
    } else {
      return Invalid(kExitBadValue);
    }
  }
  // The duty cycle needs both of its phases non-negative.
  if (!IsValidPercentage(result.request.percentage)) return Invalid(kExitBadValue);
  return result;
}

}  // namespace pacelock
