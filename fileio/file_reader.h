#pragma once
// The player's file reader: a named file opened for reading, served to the decoder as a
// ByteSource. Error texts are complete lines such as "open renderSound.mp3: " followed by the
// system's text for the error ("read ..." and "seek ..." likewise).

#include <memory>
#include <string>

#include "mp3/byte_source.h"

namespace fileio {

struct File;
struct FileCloser {
  void operator()(File* file) const;  // closes the file; the result is ignored
};
using FilePtr = std::unique_ptr<File, FileCloser>;

/// Opens an existing file for reading. Returns null with `*error` set on failure.
[[nodiscard]] FilePtr OpenForReading(const std::string& name, std::string* error);

/// A byte source that reads and seeks in `file`, which must outlive it. Reads are served from
/// a buffer of kBufferBytes, so small reads and short seeks cost no system call.
[[nodiscard]] mp3::ByteSource FileSource(File& file);

inline constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace fileio
