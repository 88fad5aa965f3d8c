#pragma once
// Private to fileio: the system calls behind the file reader, one implementation per platform
// (file_reader-linux.cpp, file_reader-win32.cpp). Failures give the system's text for the error
// (system_error.h), without the operation's name. Names are UTF-8 (UTF-16 for
// the system on Windows).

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
/// The writer's end of a pipe closing is the end.
[[nodiscard]] std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                                            std::string* system_text);
[[nodiscard]] bool SeekSystemFile(SystemFile file, std::int64_t offset, std::string* system_text);
void CloseSystemFile(SystemFile file);

/// A handle of its own on the process's standard input, which stays open.
[[nodiscard]] bool DuplicateStandardInput(SystemFile* file, std::string* system_text);
/// The current offset of a file that can seek (a disk file); false for a pipe, a terminal and
/// the like.
[[nodiscard]] bool SeekablePosition(SystemFile file, std::int64_t* offset);
/// A new empty file for reading and writing in the system's folder for temporary files, with
/// no name left behind: the system removes it when it is closed or the process ends.
[[nodiscard]] bool CreateTemporarySystemFile(SystemFile* file, std::string* system_text);
/// Writes all `size` bytes at the current position.
[[nodiscard]] bool WriteSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t size,
                                   std::string* system_text);
/// Whether `name` is the open `file` itself (the same volume and file number), also through
/// another link; false when `name` cannot be looked at, and when `file` is no file of the disk
/// (a regular file or a disk) but a terminal, a pipe or a device such as /dev/null.
[[nodiscard]] bool IsSystemFileNamed(SystemFile file, const std::string& name);
/// Whether the process's standard output is the open `file` itself, a file of the disk as
/// above; false when either cannot be looked at.
[[nodiscard]] bool IsStandardOutputSystemFile(SystemFile file);

}  // namespace fileio
