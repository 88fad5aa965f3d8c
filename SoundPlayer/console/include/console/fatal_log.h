#pragma once
// The player's one failure line: "YYYY/MM/DD HH:MM:SS text" on standard error. With
// interrupt.h beside it, the public face of SoundPlayer's console layer.

#include <string_view>

namespace console {

/// Writes the line for `text` at the current local time to standard error in one piece, ending
/// in one line break (added unless `text` ends with one).
void LogFatal(std::string_view text);

}  // namespace console
