/*
 * Serves reads and seeks from bytes already in memory. The source carries the caller's struct as
 * its context, and the position in that struct is the only state the two callbacks share, so the
 * struct must outlive the source.
 */
#include <algorithm>
#include <cstring>

#include "mp3/byte_source.h"

namespace mp3 {
namespace {

std::ptrdiff_t ReadMemory(void* context, std::uint8_t* buffer, std::size_t size, std::string*) {
  auto* memory = static_cast<MemoryBytes*>(context);
  const std::size_t left =
      memory->position < memory->bytes.size() ? memory->bytes.size() - memory->position : 0;
  const std::size_t take = std::min(size, left);
  if (take > 0) std::memcpy(buffer, memory->bytes.data() + memory->position, take);
  memory->position += take;
  return static_cast<std::ptrdiff_t>(take);
}

bool SeekMemory(void* context, std::int64_t offset, std::string* error) {
  auto* memory = static_cast<MemoryBytes*>(context);
  if (offset < 0) {
    *error = "seek: negative offset";
    return false;
  }
  // An offset past the end is accepted here; the next read then finds nothing left and returns 0,
  // the same as at the end.
  memory->position = static_cast<std::size_t>(offset);
  return true;
}

}  // namespace

ByteSource MemorySource(MemoryBytes* memory) {
  return ByteSource{memory, ReadMemory, SeekMemory, "memory"};
}

}  // namespace mp3
