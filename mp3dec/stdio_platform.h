#pragma once
// The file operations whose form differs between Windows and POSIX.

#include <cstdint>
#include <cstdio>
#include <string>

namespace mp3dec {

/// Moves `file` to the absolute byte `offset`, also past 2 GiB. Returns false with errno set.
[[nodiscard]] bool SeekFile(std::FILE* file, std::int64_t offset);

/// Makes `file` (standard output) pass bytes unchanged, with no line-ending translation.
void UseBinaryMode(std::FILE* file);

/// Whether both paths name one existing file (the same device and file number), also through
/// a hard link.
[[nodiscard]] bool SameFile(const std::string& a, const std::string& b);

/// Creates `path` for binary writing; fails (null, errno set) if it exists already.
[[nodiscard]] std::FILE* CreateNewFile(const std::string& path);

/// Renames `from` to `to`, replacing a file `to` in one step. Returns false with the system's
/// text for the error in `*system_text`.
[[nodiscard]] bool RenameOver(const std::string& from, const std::string& to,
                              std::string* system_text);

/// The running process's number, which tells its temporary files from another run's.
[[nodiscard]] unsigned long ProcessId();

}  // namespace mp3dec
