#pragma once
// The system's text for an error number, as the file reader's errors carry it; the tools give
// their own system errors the same way. One implementation per platform.

#include <string>

namespace fileio {

/// The system's text for an error number (errno on Linux, GetLastError() on Windows), without
/// a trailing line break.
[[nodiscard]] std::string SystemErrorText(unsigned long error_number);

}  // namespace fileio
