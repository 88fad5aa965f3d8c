/*
 * Serves a source's bytes through one caller-owned buffer, keeping `position` at the next
 * unconsumed byte, not at the source's own offset, which runs ahead by what is buffered. Reads and
 * skips drain the buffer and refill it only once empty; FillAtLeast tops it up instead, so that a
 * caller can inspect contiguous bytes before consuming them with Advance. InitByteStream must run
 * first.
 */
#include "mp3/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mp3/error_texts.h"

namespace mp3 {
namespace {

// One read of the source into `buffer`: the count, 0 at the end of the data, or -1 with the
// source's text in `*error`.
std::ptrdiff_t ReadSource(ByteStream& stream, std::uint8_t* buffer, std::size_t size,
                          Error* error) {
  std::string cause;
  const std::ptrdiff_t got = stream.source.read(stream.source.context, buffer, size, &cause);
  if (got < 0) *error = errors::ReadFailed(cause);
  return got;
}

// Refills the buffer when it is empty. kEnd when the source has no more data.
ReadStatus Refill(ByteStream& stream, Error* error) {
  if (stream.begin < stream.end) return ReadStatus::kOk;
  stream.begin = 0;
  stream.end = 0;
  const std::ptrdiff_t got = ReadSource(stream, stream.buffer.data(), stream.buffer.size(), error);
  if (got < 0) return ReadStatus::kError;
  if (got == 0) return ReadStatus::kEnd;
  stream.end = std::min(static_cast<std::size_t>(got), stream.buffer.size());
  return ReadStatus::kOk;
}

}  // namespace

void InitByteStream(ByteStream* stream, const ByteSource& source, std::span<std::uint8_t> buffer) {
  stream->source = source;
  stream->buffer = buffer;
  stream->position = 0;
  stream->begin = 0;
  stream->end = 0;
}

ReadStatus ReadExact(ByteStream& stream, std::uint8_t* out, std::size_t size, Error* error) {
  while (size > 0) {
    const ReadStatus status = Refill(stream, error);
    // Pieces already copied stay counted in `position`, so after kEnd it stands where the data
    // ended, which ReadPcm compares with `data_end`.
    if (status != ReadStatus::kOk) return status;
    const std::size_t take = std::min(size, stream.end - stream.begin);
    std::memcpy(out, stream.buffer.data() + stream.begin, take);
    stream.begin += take;
    stream.position += static_cast<std::int64_t>(take);
    out += take;
    size -= take;
  }
  return ReadStatus::kOk;
}

ReadStatus SkipExact(ByteStream& stream, std::uint64_t size, Error* error) {
  while (size > 0) {
    const ReadStatus status = Refill(stream, error);
    if (status != ReadStatus::kOk) return status;
    // The minimum is taken in 64 bits, so a huge size is not cut before the comparison. With 4096
    // bytes buffered, skipping 5000 takes 4096, refills, then goes on with 904.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, stream.end - stream.begin));
    stream.begin += take;
    stream.position += static_cast<std::int64_t>(take);
    size -= take;
  }
  return ReadStatus::kOk;
}

ReadStatus FillAtLeast(ByteStream& stream, std::size_t count, Error* error) {
  if (stream.end - stream.begin >= count) return ReadStatus::kOk;
  std::uint8_t* const data = stream.buffer.data();
  // The two ranges may overlap, hence memmove. With begin 4090, end 4096 and count 10, six bytes
  // move to the front and at least four more must be read.
  std::memmove(data, data + stream.begin, stream.end - stream.begin);
  stream.end -= stream.begin;
  stream.begin = 0;
  while (stream.end < count) {
    const std::ptrdiff_t got =
        ReadSource(stream, data + stream.end, stream.buffer.size() - stream.end, error);
    if (got < 0) return ReadStatus::kError;
    if (got == 0) return ReadStatus::kEnd;
    stream.end += std::min(static_cast<std::size_t>(got), stream.buffer.size() - stream.end);
  }
  return ReadStatus::kOk;
}

bool SeekTo(ByteStream& stream, std::int64_t position, Error* error) {
  std::string cause;
  if (!stream.source.seek(stream.source.context, position, &cause)) {
    *error = errors::SeekFailed(cause);
    return false;
  }
  // Reached only once the source has moved: a failed seek leaves `position` and the buffered bytes
  // as they were.
  stream.position = position;
  stream.begin = 0;
  stream.end = 0;
  return true;
}

}  // namespace mp3
