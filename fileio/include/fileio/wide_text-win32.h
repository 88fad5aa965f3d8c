#pragma once
// Windows only: the tools keep names and texts in UTF-8; the system's wide calls take UTF-16.
// For the tools' own calls of the system's wide functions.

#include <string>
#include <string_view>

namespace fileio {

/// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
/// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

}  // namespace fileio
