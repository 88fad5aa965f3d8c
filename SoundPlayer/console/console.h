#pragma once
// Private to the console layer: what the failure line needs of the clock and of standard error,
// one implementation per platform (console-linux.cpp, console-win32.cpp).

#include <string_view>

namespace console {

/// A local calendar time, as the system's clock and time zone give it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

/// The current local time.
[[nodiscard]] LocalTime LocalTimeNow();

/// Writes `text` to standard error, all of it unless the stream fails or stays full for
/// seconds; a failure is ignored and never ends the process.
void WriteToStandardError(std::string_view text);

}  // namespace console
