#pragma once
// The frame layer: the leading tag, the header search, the walk over all frames, and the
// bytes of one frame.

#include <cstdint>

#include "mp3/byte_stream.h"
#include "mp3/frame_header.h"
#include "mp3/side_info.h"

namespace mp3 {

/// Skips an ID3v2 tag or a 128-byte "TAG" block at the current position (the start of the
/// input), and then every further tag that follows it, by their sizes; any other start is left
/// to be read as audio.
[[nodiscard]] ReadStatus SkipLeadingTag(ByteStream& stream, Error* error);

/// What a stream's buffer must hold at least: the look-ahead of FindHeader.
inline constexpr std::size_t kMinStreamBuffer = 4096;

/// Finds the next frame header and consumes its word. `previous_word` is the header of the frame
/// that ended where the search starts, 0 before the first frame.
///
/// After a frame, the word where it ended is taken when it continues that frame's stream (same
/// version, layer and sample rate, a bit rate; the reserved emphasis value is taken there too,
/// as it plays no part in decoding); an ID3v2 tag or a 128-byte "TAG" block there is skipped by
/// its size. Anything else is junk, searched through for a header that the next frame's header
/// follows where its size says (or the end of the data, or a tag); the first header, and one
/// that would change the stream, needs the header after that as well. A free-format header is
/// a kError with its text where it is taken; it is taken only when another free-format header
/// of its kind follows it within the largest frame, and the first header only when the one
/// after that follows at the same distance.
[[nodiscard]] ReadStatus FindHeader(ByteStream& stream, std::uint32_t previous_word,
                                    FrameHeader* header, Error* error);

/// Rewinds to the start, skips the tag and steps from header to header by each frame's size
/// to the end of the input, then returns to `resume_position`. Stores nothing per frame but
/// the position where the data ended, in `*data_end`.
[[nodiscard]] bool WalkFrames(ByteStream& stream, std::int64_t resume_position,
                              std::int64_t* data_end, Error* error);

/// One MPEG-1 Layer III frame as read: its header, its parsed side information and its main
/// data.
struct RawFrame {
  FrameHeader header;
  SideInfo side_info;
  std::uint8_t main_data[1536];
  int main_data_size = 0;
};

/// Finds the next frame, refuses other versions and layers, reads its check word, reads and
/// parses its side information, and reads its main data. `frame->header` holds the previous frame's
/// header on entry (zero before the first frame).
[[nodiscard]] ReadStatus ReadFrame(ByteStream& stream, RawFrame* frame, Error* error);

}  // namespace mp3
