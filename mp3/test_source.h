#pragma once
// Byte sources for tests: memory that hands out a few bytes per read, fails reads from a given
// offset on, or fails every seek.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mp3/decoder.h"

namespace mp3::testing {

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
