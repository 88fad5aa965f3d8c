#pragma once
// Private to the console layer: the failure line's text, made apart from the clock and the
// stream so that a test can pin it.

#include <string>
#include <string_view>

#include "console.h"

namespace console {

/// The line for `text` at `time`, ending in one line break (added unless `text` ends with one).
[[nodiscard]] std::string FormatFatalLine(const LocalTime& time, std::string_view text);

}  // namespace console
