#pragma once
// The few things the player needs of the console and the clock, one implementation per platform.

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

/// From now on a console interrupt ends the process at once with `status`, printing nothing
/// (a later call changes the status):
/// SIGINT, SIGTERM, SIGHUP and SIGQUIT on Linux; Ctrl+C, Ctrl+Break, closing the console, logoff
/// and shutdown on Windows.
void EndOnInterrupt(int status);

}  // namespace console
