#pragma once
// MPEG-1 Audio Layer III decoder. The one public header of the mp3 library.
//
// The library does no I/O of its own and never prints: bytes come in through a ByteSource,
// 16-bit PCM goes out, and failures come back as error texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace mp3 {

/// Bytes of decoded sound per MPEG-1 Layer III frame: 1152 sample frames of two 16-bit channels.
inline constexpr std::size_t kFrameBytes = 4608;

/// Where the decoder's bytes come from: a file, a memory buffer, fuzzer input.
/// `read` fills up to `size` bytes and returns the count, 0 at the end of the data, or -1 on a
/// failure, with `*error` set to the source's own complete text (such as
/// "read renderSound.mp3: Input/output error"). `seek` moves to an absolute offset and returns
/// false on a failure, with `*error` set likewise.
struct ByteSource {
  void* context = nullptr;
  std::ptrdiff_t (*read)(void* context, std::uint8_t* buffer, std::size_t size,
                         std::string* error) = nullptr;
  bool (*seek)(void* context, std::int64_t offset, std::string* error) = nullptr;
};

/// A byte source over memory that the caller keeps alive.
struct MemoryBytes {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};
[[nodiscard]] ByteSource MemorySource(MemoryBytes* memory);

struct Decoder;
struct DecoderDeleter {
  void operator()(Decoder* decoder) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

/// Skips a leading tag, reads the first frame header, walks every frame header of the stream
/// and returns to the first frame. Returns null with `*error` set ("EOF" when the source holds
/// no frame) on failure. The source must outlive the decoder.
[[nodiscard]] DecoderPtr CreateDecoder(const ByteSource& source, std::string* error);

/// The sample rate of the first frame: 32000, 44100 or 48000.
[[nodiscard]] int SampleRate(const Decoder& decoder);

/// Decodes into `out`: signed 16-bit little-endian PCM, two interleaved channels, left first.
/// Returns the count of bytes written (at most one frame's kFrameBytes per call, fewer when
/// `out` is smaller; the rest of the frame comes with the next calls), 0 at the clean end of
/// the stream, or -1 with `*error` set. After the end every call returns 0 again, after a
/// failure -1 with the same text. An empty `out` gets 0 and decodes nothing.
[[nodiscard]] std::ptrdiff_t ReadPcm(Decoder& decoder, std::span<std::uint8_t> out,
                                     std::string* error);

}  // namespace mp3
