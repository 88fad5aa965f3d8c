#pragma once
// How the decoder fails. Part of the mp3 library's public face, included by decoder.h: a caller
// acts on the code, and shows a person the text.

#include <string>

namespace mp3 {

/// Every failure of the decoder. kNone until something failed.
enum class ErrorCode {
  kNone,
  kNoFrame,               // the data holds no frame at all: the text is "EOF"
  kNotMpeg1,              // a frame of another MPEG version
  kNotLayer3,             // a frame of another layer
  kFreeFormat,            // a frame of free format (bit-rate index 0)
  kCrcUnreadable,         // the read of a frame's check word failed
  kSideInfoUnreadable,    // the read of a frame's side information failed
  kIllegalHuffmanCode,    // a big-value region names a code table without code words
  kRegionPastBands,       // the region counts of long blocks reach past the last band
  kBigValuesPastGranule,  // more big values than a granule has lines (576)
  kReadFailed,            // the source failed a read: the text is the source's own
  kSeekFailed,            // the source failed a seek: the text is the source's own
  kDataCut,               // the data ended before the end it had when the decoder was made
};

/// A failure: its code, and its text as SoundPlayer and mp3dec print it (the scripts that run
/// them match it character for character).
struct Error {
  ErrorCode code = ErrorCode::kNone;
  std::string text;
  bool operator==(const Error&) const = default;
};

}  // namespace mp3
