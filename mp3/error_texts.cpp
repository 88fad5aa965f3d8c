/*
 * Builds the decoder's error values by filling the holes of fixed message formats. Each public
 * function turns its arguments into strings and passes them to Compose, which looks up the format
 * by error code and returns an Error that owns the finished text. The table is constexpr, so its
 * order, its size and the number of pieces per message are checked while compiling. Nothing here
 * keeps state between calls.
 */
#include "mp3/error_texts.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "mp3/layer3.h"

namespace mp3::errors {
namespace {

struct Text {
  ErrorCode code;
  std::string_view format;  // each "{}" is filled with a piece, in order
};

// Every text of the decoder, by its code.
constexpr Text kTexts[] = {
    {ErrorCode::kNone, ""},
    {ErrorCode::kNoFrame, "EOF"},
    {ErrorCode::kNotMpeg1, "mp3: only MPEG version 1 (want {}; got {}) is supported"},
    {ErrorCode::kNotLayer3, "mp3: only layer3 (want {}; got {}) is supported"},
    {ErrorCode::kFreeFormat,
     "mp3: free bitrate format is not supported. Header word is 0x{} at position {}"},
    {ErrorCode::kCrcUnreadable, "mp3: error at readCRC: {}"},
    {ErrorCode::kSideInfoUnreadable, "mp3: couldn't read sideinfo {} bytes: {}"},
    {ErrorCode::kIllegalHuffmanCode,
     "mp3: illegal Huff code in data. bleft = {}, point = {}. tab = {}."},
    {ErrorCode::kRegionPastBands, "mp3: readHuffman failed: invalid index j: {}"},
    {ErrorCode::kBigValuesPastGranule, "mp3: is_pos was too big: {}"},
    {ErrorCode::kReadFailed, "{}"},
    {ErrorCode::kSeekFailed, "{}"},
    {ErrorCode::kDataCut, "read {}: the file ended at byte {}, before its end at byte {}"},
};

// Compose uses the code as an index into the table, so a row out of order would give an error
// another code's text. The assertion below turns that into a build failure.
constexpr bool EachCodeAtItsIndex() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (static_cast<std::size_t>(kTexts[i].code) != i) return false;
  }
  return true;
}
static_assert(EachCodeAtItsIndex());
// kDataCut is the last code: the table has a text for every one.
static_assert(std::size(kTexts) == static_cast<std::size_t>(ErrorCode::kDataCut) + 1);

constexpr std::string_view kHole = "{}";

// Counts holes without overlap, resuming after each one found: "want {}; got {}" gives 2.
constexpr std::size_t Holes(std::string_view format) {
  std::size_t holes = 0;
  for (std::size_t at = format.find(kHole); at != std::string_view::npos;
       at = format.find(kHole, at + kHole.size())) {
    ++holes;
  }
  return holes;
}

// The error of `code`, its text the code's format with `pieces` in its holes.
template <ErrorCode code, typename... Pieces>
Error Compose(const Pieces&... pieces) {
  constexpr std::string_view format = kTexts[static_cast<std::size_t>(code)].format;
  static_assert(Holes(format) == sizeof...(Pieces), "a piece for every hole of the format");
  // The views borrow the callers' strings, which live until the full call expression ends; the
  // text is copied into the error before that. The extra empty view keeps the array from having
  // zero elements when a format has no holes.
  const std::string_view filling[] = {std::string_view(pieces)..., {}};
  Error error{code, {}};
  std::size_t piece = 0;
  std::size_t at = 0;
  // Only the format is searched, so a "{}" inside a piece, such as a source's own text, is copied
  // as it stands.
  for (std::size_t hole = format.find(kHole); hole != std::string_view::npos;
       hole = format.find(kHole, at)) {
    error.text.append(format.substr(at, hole - at)).append(filling[piece++]);
    at = hole + kHole.size();
  }
  // The rest after the last hole. With no holes, at is still 0 and the whole format is copied, as
  // for "EOF".
  error.text.append(format.substr(at));
  return error;
}

std::string Hex8(std::uint32_t word) {
  // Eight digits and the terminating zero; a 32-bit word never needs more. The "0x" comes from the
  // format.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
  return text;
}

}  // namespace

Error NoFrame() { return Compose<ErrorCode::kNoFrame>(); }

Error NotMpeg1(int want, int got) {
  return Compose<ErrorCode::kNotMpeg1>(std::to_string(want), std::to_string(got));
}

Error NotLayer3(int want, int got) {
  return Compose<ErrorCode::kNotLayer3>(std::to_string(want), std::to_string(got));
}

Error FreeFormat(std::uint32_t header_word, std::int64_t position) {
  return Compose<ErrorCode::kFreeFormat>(Hex8(header_word), std::to_string(position));
}

Error CrcUnreadable(const std::string& cause) { return Compose<ErrorCode::kCrcUnreadable>(cause); }

Error SideInfoUnreadable(int bytes, const std::string& cause) {
  return Compose<ErrorCode::kSideInfoUnreadable>(std::to_string(bytes), cause);
}

Error IllegalHuffmanCode(int table_number) {
  // No bits of the code word were read: the table has no code words at all.
  constexpr int kBitsLeft = 32;
  constexpr int kPoint = 0;
  return Compose<ErrorCode::kIllegalHuffmanCode>(std::to_string(kBitsLeft), std::to_string(kPoint),
                                                 std::to_string(table_number));
}

Error RegionPastBands(int region2_band) {
  return Compose<ErrorCode::kRegionPastBands>(std::to_string(region2_band));
}

// The number in the text is the limit, not the count that was found.
Error BigValuesPastGranule() {
  return Compose<ErrorCode::kBigValuesPastGranule>(std::to_string(kGranuleLines));
}

Error ReadFailed(const std::string& cause) { return Compose<ErrorCode::kReadFailed>(cause); }

Error SeekFailed(const std::string& cause) { return Compose<ErrorCode::kSeekFailed>(cause); }

Error DataCut(std::string_view name, std::int64_t at, std::int64_t end) {
  return Compose<ErrorCode::kDataCut>(name, std::to_string(at), std::to_string(end));
}

}  // namespace mp3::errors
