// The failure line: its text at the local time, written to standard error.

#include "console/fatal_log.h"

#include <cstdio>

#include "console.h"
#include "fatal_line.h"

namespace console {

std::string FormatFatalLine(const LocalTime& time, std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  std::string line = stamp;
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}

void LogFatal(std::string_view text) {
  WriteToStandardError(FormatFatalLine(LocalTimeNow(), text));
}

}  // namespace console
