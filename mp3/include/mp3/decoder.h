#pragma once
// MPEG-1 Audio Layer III decoder. With byte_source.h and error.h beside it, the public face of
// the mp3 library.
//
// The library does no I/O of its own and never prints: bytes come in through a ByteSource,
// 16-bit PCM goes out, and failures come back as an Error (error.h): a code and its text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mp3/byte_source.h"
#include "mp3/error.h"

namespace mp3 {

/// Bytes of decoded sound per MPEG-1 Layer III frame: 1152 sample frames of two 16-bit channels.
inline constexpr std::size_t kPcmBytesPerFrame = 4608;

struct Decoder;
struct DecoderDeleter {
  void operator()(Decoder* decoder) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

/// Skips a leading tag, reads the first frame header, walks every frame header of the stream
/// and returns to the first frame. Returns null with `*error` set (kNoFrame when the source
/// holds no frame) on failure. The source must outlive the decoder.
[[nodiscard]] DecoderPtr CreateDecoder(const ByteSource& source, Error* error);

/// The sample rate of the first frame: 32000, 44100 or 48000.
[[nodiscard]] int SampleRate(const Decoder& decoder);

/// Decodes into `out`: signed 16-bit little-endian PCM, two interleaved channels, left first.
/// Returns the count of bytes written (at most one frame's kPcmBytesPerFrame per call, fewer when
/// `out` is smaller; the rest of the frame comes with the next calls), 0 at the clean end of
/// the stream, or -1 with `*error` set. Data that ends before the end it had at creation (the
/// file was cut while it was decoded) is a failure (kDataCut), not the end. After the end every
/// call returns 0 again, leaving `*error` alone; after a failure -1 with the same error. An
/// empty `out` gets 0 and decodes nothing.
[[nodiscard]] std::ptrdiff_t ReadPcm(Decoder& decoder, std::span<std::uint8_t> out, Error* error);

}  // namespace mp3
