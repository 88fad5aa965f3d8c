#pragma once
// The tools' file reader: a named file or standard input opened for reading, served to the
// decoder as a ByteSource. With system_error.h and wide_text-win32.h beside it, the public face
// of the fileio library. Error texts are complete lines such as "open renderSound.mp3: "
// followed by the system's text for the error ("read ..." and "seek ..." likewise).

#include <memory>
#include <string>

#include "mp3/byte_source.h"

namespace fileio {

struct File;
struct FileCloser {
  void operator()(File* file) const;  // closes the file; the result is ignored
};
using FilePtr = std::unique_ptr<File, FileCloser>;

/// Opens an existing file for reading (`name` in UTF-8). Returns null with `*error` set on
/// failure.
[[nodiscard]] FilePtr OpenForReading(const std::string& name, std::string* error);

/// Standard input as a file named "standard input". A disk file is read in place, from its
/// current offset on (offset 0 of the byte source); anything else (a pipe, a terminal) is read
/// to its end first into a temporary file that leaves no name behind, since the decoder seeks.
/// Returns null with `*error` set on failure.
[[nodiscard]] FilePtr OpenStandardInput(std::string* error);

/// Whether `name` is `file` itself, under its own name or through another link: a file of the
/// disk (a regular file or a disk), which a write to `name` would destroy; a terminal, a pipe or
/// a device such as /dev/null is not.
[[nodiscard]] bool IsSameFile(const File& file, const std::string& name);

/// Whether the process's standard output is `file` itself, however it was opened there, as
/// IsSameFile tells it.
[[nodiscard]] bool IsStandardOutput(const File& file);

/// A byte source that reads and seeks in `file`, which must outlive it. Reads are served from
/// a buffer of kBufferBytes, so small reads and short seeks cost no system call.
[[nodiscard]] mp3::ByteSource FileSource(File& file);

inline constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace fileio
