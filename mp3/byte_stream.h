#pragma once
// Buffered reading from a ByteSource with the absolute byte position kept. The decoder's only
// path to its input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "mp3/byte_source.h"
#include "mp3/error.h"

namespace mp3 {

/// Result of a read: all bytes, the end of the data before all bytes, or a failure of the
/// source (kReadFailed or kSeekFailed, with the source's text).
enum class ReadStatus { kOk, kEnd, kError };

struct ByteStream {
  ByteSource source;
  std::int64_t position = 0;  // of the next byte handed out
  std::span<std::uint8_t> buffer;
  std::size_t begin = 0;  // unread bytes are buffer[begin, end)
  std::size_t end = 0;
};

/// `buffer` is where the stream keeps what it has read ahead; it must outlive the stream.
void InitByteStream(ByteStream* stream, const ByteSource& source, std::span<std::uint8_t> buffer);

/// Reads exactly `size` bytes. kEnd when the data ends first (whatever was read is lost).
[[nodiscard]] ReadStatus ReadExact(ByteStream& stream, std::uint8_t* out, std::size_t size,
                                   Error* error);

/// The big-endian 32-bit word in `bytes[0..3]`.
inline std::uint32_t BigEndianWord(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

/// Reads and drops exactly `size` bytes.
[[nodiscard]] ReadStatus SkipExact(ByteStream& stream, std::uint64_t size, Error* error);

/// Makes at least `count` unread bytes (no more than the buffer holds) lie in the buffer from
/// `begin` on, moving the unread bytes to its front to make room. kEnd when the data ends first:
/// the bytes there are stay unread in the buffer.
[[nodiscard]] ReadStatus FillAtLeast(ByteStream& stream, std::size_t count, Error* error);

/// Hands out `count` buffered bytes unread.
inline void Advance(ByteStream& stream, std::size_t count) {
  stream.begin += count;
  stream.position += static_cast<std::int64_t>(count);
}

/// Moves to an absolute position and drops the buffer.
[[nodiscard]] bool SeekTo(ByteStream& stream, std::int64_t position, Error* error);

}  // namespace mp3
