#pragma once
// The stream layer: the leading tag, the header search, the walk over all frames, and the
// bytes of one frame.

#include <cstdint>
#include <string>

#include "mp3/byte_stream.h"
#include "mp3/frame_header.h"

namespace mp3 {

/// Skips an ID3v2 tag or a 128-byte "TAG" block at the current position (the start of the
/// input); any other start is left to be read as audio.
[[nodiscard]] ReadStatus SkipLeadingTag(ByteStream& stream, std::string* error);

/// Slides one byte at a time to the next valid header word and consumes it. A free-format
/// header is a kError with its text. `previous_word` is the header of the frame that ended
/// where the search starts (0 if none): a word there that continues that frame's stream is
/// taken even with the reserved emphasis value, which plays no part in decoding.
[[nodiscard]] ReadStatus FindHeader(ByteStream& stream, std::uint32_t previous_word,
                                    FrameHeader* header, std::string* error);

/// Rewinds to the start, skips the tag and steps from header to header by each frame's size
/// to the end of the input, then returns to `resume_position`. Stores nothing per frame.
[[nodiscard]] bool WalkFrames(ByteStream& stream, std::int64_t resume_position, std::string* error);

/// The raw parts of one MPEG-1 Layer III frame.
struct RawFrame {
  FrameHeader header;
  std::uint8_t side_info[32];
  int side_info_size = 0;
  std::uint8_t main_data[1536];
  int main_data_size = 0;
};

/// Finds the next frame, refuses other versions and layers, and reads its check word, side
/// information and main data. `frame->header` holds the previous frame's header on entry
/// (zero before the first frame).
[[nodiscard]] ReadStatus ReadFrame(ByteStream& stream, RawFrame* frame, std::string* error);

}  // namespace mp3
