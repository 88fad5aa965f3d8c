// The file reader: a buffer in front of the system file, and standard input copied to a
// temporary file when it cannot seek.

#include "fileio/file_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "system_file.h"

namespace fileio {

// The system file's position is always at origin + buffer_start + buffer_fill; `position` is
// where the next read of the byte source begins. The buffer begins on a cache line: the system
// copies the file into memory that does not several times slower on some processors (AMD's Zen
// among them).
struct File {
  alignas(64) std::array<std::uint8_t, kBufferBytes> buffer;
  SystemFile system;
  std::string name;
  std::int64_t origin = 0;  // the system file's offset of the byte source's offset 0
  std::int64_t buffer_start = 0;
  std::size_t buffer_fill = 0;
  std::int64_t position = 0;
};

void FileCloser::operator()(File* file) const {
  CloseSystemFile(file->system);
  delete file;
}

namespace {

constexpr char kStandardInput[] = "standard input";

FilePtr AdoptSystemFile(SystemFile system, const std::string& name, std::int64_t origin) {
  FilePtr file(new File);
  file->system = system;
  file->name = name;
  file->origin = origin;
  return file;
}

// Copies `from` to its end into `to`, which is left at its start.
bool CopyToEnd(SystemFile from, SystemFile to, std::string* error) {
  std::vector<std::uint8_t> buffer(kBufferBytes);
  std::string system_text;
  for (;;) {
    const std::ptrdiff_t count = ReadSystemFile(from, buffer.data(), buffer.size(), &system_text);
    if (count < 0) {
      *error = std::string("read ") + kStandardInput + ": " + system_text;
      return false;
    }
    if (count == 0) break;
    if (!WriteSystemFile(to, buffer.data(), static_cast<std::size_t>(count), &system_text)) {
      *error = std::string("write the temporary copy of ") + kStandardInput + ": " + system_text;
      return false;
    }
  }
  if (!SeekSystemFile(to, 0, &system_text)) {
    *error = std::string("seek the temporary copy of ") + kStandardInput + ": " + system_text;
    return false;
  }
  return true;
}

}  // namespace

FilePtr OpenForReading(const std::string& name, std::string* error) {
  SystemFile system;
  std::string system_text;
  if (!OpenSystemFile(name, &system, &system_text)) {
    *error = "open " + name + ": " + system_text;
    return nullptr;
  }
  return AdoptSystemFile(system, name, 0);
}

FilePtr OpenStandardInput(std::string* error) {
  SystemFile input;
  std::string system_text;
  if (!DuplicateStandardInput(&input, &system_text)) {
    *error = std::string("open ") + kStandardInput + ": " + system_text;
    return nullptr;
  }
  std::int64_t offset = 0;
  if (SeekablePosition(input, &offset)) return AdoptSystemFile(input, kStandardInput, offset);
  SystemFile copy;
  if (!CreateTemporarySystemFile(&copy, &system_text)) {
    CloseSystemFile(input);
    *error = std::string("open a temporary file for ") + kStandardInput + ": " + system_text;
    return nullptr;
  }
  const bool copied = CopyToEnd(input, copy, error);
  CloseSystemFile(input);
  if (!copied) {
    CloseSystemFile(copy);
    return nullptr;
  }
  return AdoptSystemFile(copy, kStandardInput, 0);
}

bool IsSameFile(const File& file, const std::string& name) {
  return IsSystemFileNamed(file.system, name);
}

bool IsStandardOutput(const File& file) { return IsStandardOutputSystemFile(file.system); }

namespace {

std::int64_t BufferEnd(const File& file) {
  return file.buffer_start + static_cast<std::int64_t>(file.buffer_fill);
}

// Copies what the buffer holds at the read position; 0 when it holds nothing there.
std::size_t CopyFromBuffer(File& file, std::uint8_t* out, std::size_t size) {
  if (file.position < file.buffer_start || file.position >= BufferEnd(file)) return 0;
  std::size_t offset = static_cast<std::size_t>(file.position - file.buffer_start);
  std::size_t count = std::min(size, file.buffer_fill - offset);
  std::memcpy(out, file.buffer.data() + offset, count);
  file.position += static_cast<std::int64_t>(count);
  return count;
}

std::ptrdiff_t Refill(File& file, std::string* error) {
  std::string system_text;
  std::ptrdiff_t count =
      ReadSystemFile(file.system, file.buffer.data(), file.buffer.size(), &system_text);
  if (count < 0) {
    *error = "read " + file.name + ": " + system_text;
    return -1;
  }
  file.buffer_start = file.position;
  file.buffer_fill = static_cast<std::size_t>(count);
  return count;
}

// A read as large as the buffer goes straight into the caller's memory, which saves copying a
// large file twice; the buffer is left empty at the new position.
std::ptrdiff_t ReadDirect(File& file, std::uint8_t* out, std::size_t size, std::string* error) {
  std::string system_text;
  const std::ptrdiff_t count = ReadSystemFile(file.system, out, size, &system_text);
  if (count < 0) {
    *error = "read " + file.name + ": " + system_text;
    return -1;
  }
  file.position += count;
  file.buffer_start = file.position;
  file.buffer_fill = 0;
  return count;
}

std::ptrdiff_t Read(void* context, std::uint8_t* out, std::size_t size, std::string* error) {
  File& file = *static_cast<File*>(context);
  if (size == 0) return 0;
  std::size_t copied = CopyFromBuffer(file, out, size);
  if (copied > 0) return static_cast<std::ptrdiff_t>(copied);
  if (size >= kBufferBytes) return ReadDirect(file, out, size, error);
  std::ptrdiff_t filled = Refill(file, error);
  if (filled <= 0) return filled;
  return static_cast<std::ptrdiff_t>(CopyFromBuffer(file, out, size));
}

bool Seek(void* context, std::int64_t offset, std::string* error) {
  File& file = *static_cast<File*>(context);
  if (offset >= file.buffer_start && offset <= BufferEnd(file)) {
    file.position = offset;
    return true;
  }
  std::string system_text;
  if (!SeekSystemFile(file.system, file.origin + offset, &system_text)) {
    *error = "seek " + file.name + ": " + system_text;
    return false;
  }
  file.position = file.buffer_start = offset;
  file.buffer_fill = 0;
  return true;
}

}  // namespace

mp3::ByteSource FileSource(File& file) { return mp3::ByteSource{&file, Read, Seek, file.name}; }

}  // namespace fileio
