/*
 * Checks both outcomes of SystemErrorText: a number without a message appears in decimal, and a
 * known number avoids that fallback.
 */
#include <gtest/gtest.h>

#include "system_file.h"

namespace fileio {
namespace {

TEST(Win32FileReader, ANumberWithoutAMessageIsNamedByItsNumber) {
  EXPECT_EQ(SystemErrorText(0x2fffffff), "winapi error #805306367");
}

TEST(Win32FileReader, AKnownNumberHasItsMessage) {
  std::string text = SystemErrorText(2);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(text.find("winapi error"), std::string::npos) << text;
}

}  // namespace
}  // namespace fileio
