/*
 * Adapts a C runtime file to the decoder's read and seek callbacks. OpenInput fills the InputFile
 * that FileSource passes on as context, and its stored path names the file in later error texts.
 */
#include "file_source.h"

#include <cerrno>
#include <cstring>

#include "stdio_platform.h"

namespace mp3dec {
namespace {

// Reads go through the C runtime's buffer; the decoder asks for small pieces.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

std::string SystemError(const char* operation, const std::string& path, int error_number) {
  return std::string(operation) + " " + path + ": " + std::strerror(error_number);
}

std::ptrdiff_t ReadFile(void* context, std::uint8_t* buffer, std::size_t size,
                        std::string* error) {
  auto* input = static_cast<InputFile*>(context);
  // Cleared first, so that a nonzero value after the call stems from this read and not from an
  // older failure.
  errno = 0;
  const std::size_t count = std::fread(buffer, 1, size, input->file);
  // Bytes that arrived before an error are delivered first; the stream's error flag stays set, so
  // a later call that gets none reports it.
  if (count > 0) return static_cast<std::ptrdiff_t>(count);
  if (!std::ferror(input->file)) return 0;
  const int error_number = errno != 0 ? errno : EIO;
  std::clearerr(input->file);
  *error = SystemError("read", input->path, error_number);
  return -1;
}

bool SeekInput(void* context, std::int64_t offset, std::string* error) {
  auto* input = static_cast<InputFile*>(context);
  errno = 0;
  // A negative offset never reaches SeekFile, so errno is still 0 and the text below falls back to
  // EINVAL.
  if (offset >= 0 && SeekFile(input->file, offset)) return true;
  *error = SystemError("seek", input->path, errno != 0 ? errno : EINVAL);
  return false;
}

}  // namespace

bool OpenInput(const std::string& path, InputFile* input, std::string* error) {
  errno = 0;
  input->file = std::fopen(path.c_str(), "rb");
  input->path = path;
  if (input->file == nullptr) {
    *error = SystemError("open", path, errno != 0 ? errno : ENOENT);
    return false;
  }
  // The buffer size must be set before the first read; with a null buffer the runtime allocates
  // its own.
  std::setvbuf(input->file, nullptr, _IOFBF, kReadBufferBytes);
  return true;
}

void CloseInput(InputFile* input) {
  if (input->file != nullptr) std::fclose(input->file);
  // Makes a second close do nothing.
  input->file = nullptr;
}

mp3::ByteSource FileSource(InputFile* input) { return mp3::ByteSource{input, ReadFile, SeekInput}; }

}  // namespace mp3dec
