// The system's error texts on Windows: FormatMessage's, or the number where it has none.

#include <gtest/gtest.h>

#include "fileio/system_error.h"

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
