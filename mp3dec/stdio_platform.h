#pragma once
// The two C runtime file operations whose form differs between Windows and POSIX.

#include <cstdint>
#include <cstdio>

namespace mp3dec {

/// Moves `file` to the absolute byte `offset`, also past 2 GiB. Returns false with errno set.
[[nodiscard]] bool SeekFile(std::FILE* file, std::int64_t offset);

/// Makes `file` (standard output) pass bytes unchanged, with no line-ending translation.
void UseBinaryMode(std::FILE* file);

}  // namespace mp3dec
