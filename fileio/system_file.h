#pragma once
// The system calls behind the file reader, one implementation per platform. Failures give
// the system's text for the error, without the operation's name.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

/// A file descriptor on Linux, a HANDLE on Windows.
struct SystemFile {
  std::intptr_t handle = -1;
};

[[nodiscard]] bool OpenSystemFile(const std::string& name, SystemFile* file,
                                  std::string* system_text);
/// Reads up to `size` bytes at the current position: the count, 0 at the end, -1 on failure.
[[nodiscard]] std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                                            std::string* system_text);
[[nodiscard]] bool SeekSystemFile(SystemFile file, std::int64_t offset, std::string* system_text);
void CloseSystemFile(SystemFile file);

/// The system's text for an error number.
[[nodiscard]] std::string SystemErrorText(unsigned long error_number);

}  // namespace fileio
