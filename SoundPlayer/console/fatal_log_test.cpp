// The failure line's text, field by field, and the clock it is stamped with.

#include <gtest/gtest.h>

#include "console.h"
#include "fatal_line.h"

namespace console {
namespace {

TEST(FatalLine, PadsEveryFieldAndAddsOneLineBreak) {
  struct Case {
    LocalTime time;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {{2026, 1, 2, 3, 4, 5}, "EOF", "2026/01/02 03:04:05 EOF\n"},
      {{2026, 12, 31, 23, 59, 59}, "ends already\n", "2026/12/31 23:59:59 ends already\n"},
      {{987, 7, 8, 0, 0, 0}, "", "0987/07/08 00:00:00 \n"},
      {{12026, 7, 8, 9, 10, 11}, "x", "12026/07/08 09:10:11 x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFatalLine(c.time, c.text), c.line);
}

TEST(FatalLine, LocalTimeNowIsACalendarTime) {
  LocalTime now = LocalTimeNow();
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
}

}  // namespace
}  // namespace console
