#pragma once
// Byte sources over memory for the decoder's tests, its fuzz target and its benchmark: plain
// memory, and memory that hands out a few bytes per read, fails reads from a given offset on,
// or fails every seek.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mp3/decoder.h"

namespace mp3::testing {

/// Memory that the caller keeps alive, read from `position` on.
struct MemoryBytes {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

inline ByteSource MemorySource(MemoryBytes* memory) {
  ByteSource source;
  source.context = memory;
  source.read = [](void* context, std::uint8_t* buffer, std::size_t size,
                   std::string*) -> std::ptrdiff_t {
    auto* m = static_cast<MemoryBytes*>(context);
    const std::size_t left = m->position < m->bytes.size() ? m->bytes.size() - m->position : 0;
    const std::size_t take = std::min(size, left);
    if (take > 0) std::memcpy(buffer, m->bytes.data() + m->position, take);
    m->position += take;
    return static_cast<std::ptrdiff_t>(take);
  };
  source.seek = [](void* context, std::int64_t offset, std::string* error) {
    auto* m = static_cast<MemoryBytes*>(context);
    if (offset < 0) {
      *error = "seek: negative offset";
      return false;
    }
    m->position = static_cast<std::size_t>(offset);
    return true;
  };
  source.name = "memory";
  return source;
}

struct TestBytes {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
  std::size_t max_per_read = 1 << 20;
  std::size_t fail_reads_from = SIZE_MAX;  // reads that reach this offset fail
  bool fail_seeks = false;
};

inline ByteSource TestSource(TestBytes* data) {
  ByteSource source;
  source.context = data;
  source.read = [](void* context, std::uint8_t* buffer, std::size_t size,
                   std::string* error) -> std::ptrdiff_t {
    auto* d = static_cast<TestBytes*>(context);
    if (d->position >= d->fail_reads_from) {
      *error = "read test.mp3: Input/output error";
      return -1;
    }
    std::size_t end = std::min(
        {d->bytes.size(), d->position + std::min(size, d->max_per_read), d->fail_reads_from});
    if (end < d->position) end = d->position;
    const std::size_t count = end - d->position;
    if (count > 0) std::memcpy(buffer, d->bytes.data() + d->position, count);
    d->position = end;
    return static_cast<std::ptrdiff_t>(count);
  };
  source.seek = [](void* context, std::int64_t offset, std::string* error) {
    auto* d = static_cast<TestBytes*>(context);
    if (d->fail_seeks) {
      *error = "seek test.mp3: Illegal seek";
      return false;
    }
    d->position = static_cast<std::size_t>(offset);
    return true;
  };
  source.name = "test.mp3";
  return source;
}

}  // namespace mp3::testing
