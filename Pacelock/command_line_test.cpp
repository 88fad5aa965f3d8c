// The parse: a table of command lines with their outcomes, statuses, percentages and targets.

#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pacelock {
namespace {

constexpr std::int32_t kInt32Max = 2147483647;
// Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that literal
// would not be an int expression.
constexpr std::int32_t kInt32Min = -2147483647 - 1;

struct Case {
  std::vector<std::string> arguments;  // after the tool's own name
  ParseOutcome outcome;
  int status;
  // The defaults match those of ThrottleRequest for a run without /C or targets; rows that expect
  // usage or an error leave them out, as the test does not compare them there.
  std::int32_t percentage = kDefaultPercentage;
  std::vector<std::int32_t> targets = {};
};

const Case kCases[] = {
    // Usage: no arguments, or -? or /? as the first one only.
    {{}, ParseOutcome::kShowUsage, kExitUsage},
    {{"/?"}, ParseOutcome::kShowUsage, kExitUsage},
    {{"-?", "/T", "10"}, ParseOutcome::kShowUsage, kExitUsage},
    {{"/T", "10", "/?"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    // Order of switches, the last /C wins, /C without its value.
    {{"/C", "50", "/T", "10", "20"}, ParseOutcome::kRun, kExitStopped, 50, {10, 20}},
    {{"/T", "10", "20", "/C", "50"}, ParseOutcome::kRun, kExitStopped, 50, {10, 20}},
    {{"/T", "10", "/C", "50", "20"}, ParseOutcome::kInvalid, kExitBadValue},
    {{"/C", "30", "/C", "60", "/T", "10"}, ParseOutcome::kRun, kExitStopped, 60, {10}},
    {{"/T", "10", "/C"}, ParseOutcome::kRun, kExitStopped, 100, {10}},
    {{"/C", "50"}, ParseOutcome::kRun, kExitStopped, 50, {}},
    {{"/T"}, ParseOutcome::kRun, kExitStopped, 100, {}},
    {{"/T", "10", "10"}, ParseOutcome::kRun, kExitStopped, 100, {10, 10}},
    // Switches: either lead character, any case, only the second character counts.
    {{"-c", "50", "-t", "10"}, ParseOutcome::kRun, kExitStopped, 50, {10}},
    {{"/Cxyz", "5", "/tabc", "7"}, ParseOutcome::kRun, kExitStopped, 5, {7}},
    {{"/X", "5"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    {{"/T", "10", "/"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    {{"-"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    {{"/C", "-5"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    {{"50"}, ParseOutcome::kInvalid, kExitBadValue},
    // An empty argument is a value.
    {{"/T", ""}, ParseOutcome::kRun, kExitStopped, 100, {0}},
    {{"/C", ""}, ParseOutcome::kRun, kExitStopped, 0, {}},
    {{""}, ParseOutcome::kInvalid, kExitBadValue},
    // The percentage must give two non-negative phases; checked after the last /C has won.
    {{"/C", "101", "/T", "10"}, ParseOutcome::kInvalid, kExitBadValue},
    {{"/C", " -1"}, ParseOutcome::kInvalid, kExitBadValue},
    {{"/C", "150", "/C", "0"}, ParseOutcome::kRun, kExitStopped, 0, {}},
    {{"/C", "150", "/X"}, ParseOutcome::kInvalid, kExitUnknownSwitch},
    {{"/C", "100"}, ParseOutcome::kRun, kExitStopped, 100, {}},
    // The conversion of atoi, saturating at the 32-bit limits.
    {{"/T", "12abc", "abc", " \t42", "+7", "0x10", "1e3"},
     ParseOutcome::kRun,
     kExitStopped,
     100,
     {12, 0, 42, 7, 0, 1}},
    {{"/T", "2147483647", "2147483648", "4294967295", "99999999999999999999999"},
     ParseOutcome::kRun,
     kExitStopped,
     100,
     {kInt32Max, kInt32Max, kInt32Max, kInt32Max}},
    {{"/T", " -2147483648", " -2147483649", " -99999999999999999999999", " -0"},
     ParseOutcome::kRun,
     kExitStopped,
     100,
     {kInt32Min, kInt32Min, kInt32Min, 0}},
};

// The brackets keep empty and blank arguments visible in a failure message: "/C" with an empty
// value reads "Pacelock [/C] []".
std::string Describe(const std::vector<std::string>& arguments) {
  std::string text = "Pacelock";
  for (const std::string& argument : arguments) text += " [" + argument + "]";
  return text;
}

TEST(ParseCommandLine, FollowsTheTableOfCases) {
  for (const Case& c : kCases) {
    // Names the row in each failure below; the EXPECT checks do not stop the loop, so one run
    // reports every row that fails.
    SCOPED_TRACE(Describe(c.arguments));
    std::vector<const char*> argv = {"Pacelock.exe"};
    // The pointers refer to the strings inside kCases, which outlive the call; a copy of the row's
    // strings would have to be kept alive until ParseCommandLine returns.
    for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());

    const ParseResult result = ParseCommandLine(argv);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status, c.status);
    // Only a run uses the request, so for the other outcomes the outcome and status are the whole
    // result.
    if (c.outcome == ParseOutcome::kRun) {
      EXPECT_EQ(result.request.percentage, c.percentage);
      EXPECT_EQ(result.request.targets, c.targets);
    }
  }
}

}  // namespace
}  // namespace pacelock
