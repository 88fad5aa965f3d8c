#pragma once
// The player's one failure line: "YYYY/MM/DD HH:MM:SS text" on standard error.

#include <string>
#include <string_view>

#include "console.h"

namespace console {

/// The line for `text` at `time`, ending in one line break (added unless `text` ends with one).
[[nodiscard]] std::string FormatFatalLine(const LocalTime& time, std::string_view text);

/// Writes the line for `text` at the current local time to standard error in one piece.
void LogFatal(std::string_view text);

}  // namespace console
