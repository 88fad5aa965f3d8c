#pragma once
// The decode tool's byte source over a file opened with the C runtime.

#include <cstdio>
#include <string>

#include "decoder.h"

namespace mp3dec {

/// An open input file and the name that its error texts carry.
struct InputFile {
  std::FILE* file = nullptr;
  std::string path;
};

/// Opens `path` for binary reading. On failure sets `*error` to "open PATH: <system text>".
[[nodiscard]] bool OpenInput(const std::string& path, InputFile* input, std::string* error);

/// Closes the file if it is open.
void CloseInput(InputFile* input);

/// A byte source over `input`, which must stay open while the source is used. Failures carry
/// "read PATH: <system text>" and "seek PATH: <system text>".
[[nodiscard]] mp3::ByteSource FileSource(InputFile* input);

}  // namespace mp3dec
