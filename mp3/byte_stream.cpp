/*
 * Serves exact reads, words and skips from a window of a ByteSource. The unread bytes are
 * buffer[begin, end): Refill replaces them once they are used up, while FillAtLeast keeps them and
 * appends. The position moves only as bytes are handed out or skipped, so the source normally
 * stands end - begin bytes ahead of it. InitByteStream must come before the other calls.
 */
#include "mp3/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace mp3 {
namespace {

// Refills the buffer when it is empty. kEnd when the source has no more data.
ReadStatus Refill(ByteStream& stream, std::string* error) {
  if (stream.begin < stream.end) return ReadStatus::kOk;
  // Emptied before the read, so that a failure or the end of the data leaves no old bytes to be
  // served again.
  stream.begin = 0;
  stream.end = 0;
  const std::ptrdiff_t got =
      stream.source.read(stream.source.context, stream.buffer.data(), stream.buffer.size(), error);
  if (got < 0) return ReadStatus::kError;
  if (got == 0) return ReadStatus::kEnd;
  stream.end = std::min(static_cast<std::size_t>(got), stream.buffer.size());
  return ReadStatus::kOk;
}

}  // namespace

void InitByteStream(ByteStream* stream, const ByteSource& source, std::span<std::uint8_t> buffer) {
  stream->source = source;
  stream->buffer = buffer;
  // Counting starts at 0 wherever the source stands, since the source is not moved here.
  stream->position = 0;
  stream->begin = 0;
  stream->end = 0;
}

ReadStatus ReadExact(ByteStream& stream, std::uint8_t* out, std::size_t size, std::string* error) {
  while (size > 0) {
    const ReadStatus status = Refill(stream, error);
    if (status != ReadStatus::kOk) return status;
    // With 3 unread bytes and a size of 10, this round takes 3; the next one refills and takes up
    // to 7.
    const std::size_t take = std::min(size, stream.end - stream.begin);
    std::memcpy(out, stream.buffer.data() + stream.begin, take);
    stream.begin += take;
    stream.position += static_cast<std::int64_t>(take);
    out += take;
    size -= take;
  }
  return ReadStatus::kOk;
}

ReadStatus ReadWord(ByteStream& stream, std::uint32_t* word, std::string* error) {
  std::uint8_t bytes[4];
  const std::uint8_t* from = bytes;
  if (stream.end - stream.begin >= sizeof bytes) {  // the common case, without a copy
    // The pointer into the buffer stays valid until the word is built, because nothing refills in
    // between.
    from = stream.buffer.data() + stream.begin;
    stream.begin += sizeof bytes;
    stream.position += sizeof bytes;
  } else {
    const ReadStatus status = ReadExact(stream, bytes, sizeof bytes, error);
    if (status != ReadStatus::kOk) return status;
  }
  *word = BigEndianWord(from);
  return ReadStatus::kOk;
}

ReadStatus SkipExact(ByteStream& stream, std::uint64_t size, std::string* error) {
  // Skipping reads the data instead of seeking, so running past the end is noticed and reported as
  // kEnd.
  while (size > 0) {
    const ReadStatus status = Refill(stream, error);
    if (status != ReadStatus::kOk) return status;
    // The minimum is taken in 64 bits and narrowed afterwards; it cannot exceed the buffered
    // bytes, so nothing is cut off.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, stream.end - stream.begin));
    stream.begin += take;
    stream.position += static_cast<std::int64_t>(take);
    size -= take;
  }
  return ReadStatus::kOk;
}

ReadStatus FillAtLeast(ByteStream& stream, std::size_t count, std::string* error) {
  if (stream.end - stream.begin >= count) return ReadStatus::kOk;
  std::uint8_t* const data = stream.buffer.data();
  // The ranges may overlap, hence memmove. With begin 6, end 10 and count 8, four bytes move to
  // the front and the loop reads until end is at least 8. The position stays, as no byte is handed
  // out.
  std::memmove(data, data + stream.begin, stream.end - stream.begin);
  stream.end -= stream.begin;
  stream.begin = 0;
  while (stream.end < count) {
    const std::ptrdiff_t got = stream.source.read(stream.source.context, data + stream.end,
                                                  stream.buffer.size() - stream.end, error);
    if (got < 0) return ReadStatus::kError;
    if (got == 0) return ReadStatus::kEnd;
    stream.end += std::min(static_cast<std::size_t>(got), stream.buffer.size() - stream.end);
  }
  return ReadStatus::kOk;
}

bool SeekTo(ByteStream& stream, std::int64_t position, std::string* error) {
  // The source moves first, so a failed seek leaves the position and the unread bytes as they
  // were.
  if (!stream.source.seek(stream.source.context, position, error)) return false;
  stream.position = position;
  stream.begin = 0;
  stream.end = 0;
  return true;
}

}  // namespace mp3
