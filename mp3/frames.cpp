#include "mp3/frames.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mp3/error_texts.h"
#include "mp3/layer3.h"
#include "mp3/side_info.h"

namespace mp3 {
namespace {

constexpr int kTagBlockBytes = 128;
constexpr int kId3HeaderRest = 7;  // two version bytes, one flag byte, four size bytes
// The walk's reads grow with the bytes walked, from kWalkFirstRead to kWalkBlockBytes. Small
// reads into a buffer that stays in the processor's cache are quickest for the files of a few
// megabytes that most are; on a file of hundreds of megabytes the cost of each call matters,
// and reads larger than the cache leave the header words to be fetched from memory.
constexpr std::size_t kWalkBlockBytes = 256 * 1024;
constexpr std::size_t kWalkFirstRead = 64 * 1024;
constexpr std::size_t kWalkGrowth = 64;  // reads of about 1/64 of what was walked

// Begins on a cache line: on some processors the system's copy of the file into memory that
// does not is several times slower.
struct alignas(64) WalkBlock {
  std::uint8_t bytes[kWalkBlockBytes];
};

// The version, layer and sample-rate fields, which stay the same from frame to frame.
constexpr std::uint32_t kStreamFields = 0x001e0c00u;
// A free-format header is confirmed by the next one of its kind (these fields and the channel
// mode) within the largest free-format frame, 640 kbit/s at 32 kHz.
constexpr std::uint32_t kFreeFormatFields = 0xfffffcc0u;
constexpr std::size_t kFreeFormatWindow = 2881;
constexpr std::size_t kTagHeaderBytes = 10;
static_assert(kMinStreamBuffer >= kFreeFormatWindow + 4);

bool SameStream(std::uint32_t word, std::uint32_t previous_word) {
  return ((word ^ previous_word) & kStreamFields) == 0;
}

// Same version, layer and sample rate as the frame before, not free format, and valid but for
// emphasis 2.
bool ContinuesStream(std::uint32_t word, std::uint32_t previous_word) {
  return previous_word != 0 && Emphasis(word) == 2 && IsValidHeader(word & ~3u) &&
         BitrateIndex(word) != 0 && SameStream(word, previous_word);
}

// Taken where the frame before ended without a search: a valid word of the same stream with a
// bit rate, or one that continues it with the reserved emphasis. A free-format word there is
// searched through as any other, so that one damaged bit-rate field among frames that have a
// bit rate is skipped as junk, while a free-format stream that follows is confirmed by its next
// header and refused.
bool TakenInPlace(std::uint32_t word, std::uint32_t previous_word) {
  return (IsValidHeader(word) && BitrateIndex(word) != 0 && SameStream(word, previous_word)) ||
         ContinuesStream(word, previous_word);
}

bool StartsTag(const std::uint8_t* bytes) {
  return std::memcmp(bytes, "TAG", 3) == 0 || std::memcmp(bytes, "ID3", 3) == 0;
}

// Bytes of an ID3v2 tag (with its footer) or a "TAG" block that starts at `bytes` at the read
// position, 0 if none does. An ID3v2 header there must be well formed: its size bytes have their
// top bits clear.
std::uint64_t TagBytesAt(const std::uint8_t* bytes, std::size_t available) {
  if (available >= 3 && std::memcmp(bytes, "TAG", 3) == 0) return kTagBlockBytes;
  if (available < kTagHeaderBytes || std::memcmp(bytes, "ID3", 3) != 0) return 0;
  if (bytes[3] == 0xff || bytes[4] == 0xff ||
      ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80)) {
    return 0;
  }
  const std::uint64_t size = (std::uint64_t{bytes[6]} << 21) | (std::uint64_t{bytes[7]} << 14) |
                             (std::uint64_t{bytes[8]} << 7) | std::uint64_t{bytes[9]};
  const bool has_footer = (bytes[5] & 0x10) != 0;
  return kTagHeaderBytes + size + (has_footer ? kTagHeaderBytes : 0);
}

// The first tag of the input, if there is one.
ReadStatus SkipFirstTag(ByteStream& stream, Error* error) {
  std::uint8_t start[3];
  const std::int64_t start_position = stream.position;
  ReadStatus status = ReadExact(stream, start, sizeof start, error);
  if (status != ReadStatus::kOk) return status;
  if (start[0] == 'T' && start[1] == 'A' && start[2] == 'G') {
    return SkipExact(stream, kTagBlockBytes - 3, error);
  }
  if (start[0] == 'I' && start[1] == 'D' && start[2] == '3') {
    std::uint8_t rest[kId3HeaderRest];
    status = ReadExact(stream, rest, sizeof rest, error);
    if (status != ReadStatus::kOk) return status;
    // The size bytes are combined without masking their top bits, as this decoder has always
    // read a leading tag: a well-formed tag never sets them, and a file whose tag does is
    // skipped by the same length as before, so that it plays, or fails, as it always did.
    // After it and between frames, such a tag is not taken as one.
    const std::uint32_t size = (std::uint32_t{rest[3]} << 21) | (std::uint32_t{rest[4]} << 14) |
                               (std::uint32_t{rest[5]} << 7) | std::uint32_t{rest[6]};
    return SkipExact(stream, size, error);
  }
  // Not a tag: the three bytes are audio. Step back by seeking only if they left the buffer.
  if (stream.begin >= 3 && stream.position - start_position == 3) {
    stream.begin -= 3;
    stream.position -= 3;
    return ReadStatus::kOk;
  }
  return SeekTo(stream, start_position, error) ? ReadStatus::kOk : ReadStatus::kError;
}

}  // namespace

ReadStatus SkipLeadingTag(ByteStream& stream, Error* error) {
  ReadStatus status = SkipFirstTag(stream, error);
  // Taggers that do not know the tag before them add one of their own in front of the audio:
  // each further tag is skipped by its size, as between frames.
  while (status == ReadStatus::kOk) {
    // Only what a tag's start needs is read ahead here, so that a failing read is met where
    // the audio is read, with its own text.
    status = FillAtLeast(stream, 3, error);
    if (status == ReadStatus::kOk && StartsTag(stream.buffer.data() + stream.begin)) {
      status = FillAtLeast(stream, kTagHeaderBytes, error);
    }
    if (status == ReadStatus::kError) return status;
    const std::uint64_t tag_bytes =
        TagBytesAt(stream.buffer.data() + stream.begin, stream.end - stream.begin);
    if (tag_bytes == 0) return ReadStatus::kOk;
    status = SkipExact(stream, tag_bytes, error);
  }
  return status;
}

namespace {

// Drops what is buffered, so that the position is where the data ended.
ReadStatus EndOfData(ByteStream& stream) {
  Advance(stream, stream.end - stream.begin);
  return ReadStatus::kEnd;
}

// Consumes the header word at the read position.
ReadStatus TakeHeader(ByteStream& stream, std::uint32_t word, FrameHeader* header, Error* error) {
  const std::int64_t position = stream.position;
  Advance(stream, 4);
  if (BitrateIndex(word) == 0) {
    *error = errors::FreeFormat(word, position);
    return ReadStatus::kError;
  }
  header->word = word;
  return ReadStatus::kOk;
}

// Bytes of a frame's padding: a 4-byte slot in Layer I, one byte otherwise.
std::size_t PaddingBytes(std::uint32_t word) {
  return static_cast<std::size_t>(PaddingBit(word)) * (LayerField(word) == kLayer1 ? 4 : 1);
}

bool SameFreeFormatKind(std::uint32_t word, std::uint32_t other) {
  return ((word ^ other) & kFreeFormatFields) == 0;
}

// Whether the free-format frame of `word` at the read position, whose next header of its kind
// is `next` bytes on, repeats at its size: the header after that one lies as far on again (give
// or take their padding), or the data ends there, or a tag begins there. A frame too large for
// both to be buffered is taken on the one header.
ReadStatus FreeFormatRepeats(ByteStream& stream, std::uint32_t word, std::size_t next,
                             bool* repeats, Error* error) {
  const std::uint8_t* data = stream.buffer.data() + stream.begin;
  const std::uint32_t next_word = BigEndianWord(data + next);
  const std::size_t after = next + (next - PaddingBytes(word)) + PaddingBytes(next_word);
  *repeats = true;
  if (after + 4 > stream.buffer.size()) return ReadStatus::kOk;
  const ReadStatus status = FillAtLeast(stream, after + 4, error);
  if (status == ReadStatus::kError) return status;
  data = stream.buffer.data() + stream.begin;
  const std::size_t available = stream.end - stream.begin;
  *repeats = available >= after && (available < after + 4 || StartsTag(data + after) ||
                                    SameFreeFormatKind(BigEndianWord(data + after), word));
  return ReadStatus::kOk;
}

// Whether another free-format header of the kind of `word` (at the read position) follows it
// within the largest free-format frame; where nothing is known of the stream yet
// (`must_repeat`), also one after that at the same distance (FreeFormatRepeats).
ReadStatus FreeFormatConfirmed(ByteStream& stream, std::uint32_t word, bool must_repeat,
                               bool* confirmed, Error* error) {
  ReadStatus status = FillAtLeast(stream, kFreeFormatWindow + 4, error);
  if (status == ReadStatus::kError) return status;
  const std::size_t last = std::min(stream.end - stream.begin, kFreeFormatWindow + 4) - 3;
  *confirmed = false;
  for (std::size_t at = 4; at < last && !*confirmed; ++at) {
    const std::uint8_t* const data = stream.buffer.data() + stream.begin;
    const void* hit = std::memchr(data + at, 0xff, last - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    *confirmed = SameFreeFormatKind(BigEndianWord(data + at), word);
    if (*confirmed && must_repeat) {
      status = FreeFormatRepeats(stream, word, at, confirmed, error);
      if (status == ReadStatus::kError) return status;
    }
  }
  return ReadStatus::kOk;
}

// Where the header search parses the side information of a header found in junk, so that the
// read of the frame it confirms need not parse it again: `parsed` tells that `info` holds the
// side information of the header taken.
struct SearchSideInfo {
  SideInfo* info;
  bool parsed = false;
};

// Whether the side information of the MPEG-1 Layer III frame at `frame`, parsed into
// `side_info`, is such as an encoder writes: no more big values than a granule has lines, a
// block type wherever windows switch, regions within the bands, tables with code words, and no
// more bits than the frame and the reservoir hold.
bool PlausibleSideInfo(const std::uint8_t* frame, std::uint32_t word, SearchSideInfo* side_info) {
  const int channels = ChannelCount(word);
  SideInfo& info = *side_info->info;
  ParseSideInfo(frame + SideInfoOffset(word), word, &info);
  side_info->parsed = false;
  constexpr int kNoCodeWords[] = {4, 14};
  constexpr int kLastLongBand = 22;
  long bits = 0;
  for (const auto& granule : info.granules) {
    for (int ch = 0; ch < channels; ++ch) {
      const GranuleInfo& g = granule[ch];
      if (g.big_values > kGranuleLines / 2) return false;
      if (g.window_switching && g.block_type == kBlockTypeLong) return false;
      if (!IsShortBlock(g) && g.region0_count + g.region1_count + 2 > kLastLongBand) {
        return false;
      }
      for (const int table : g.table_select) {
        if (table == kNoCodeWords[0] || table == kNoCodeWords[1]) return false;
      }
      bits += g.part2_3_length;
    }
  }
  side_info->parsed = bits <= 8 * (long{MainDataBytes(word)} + info.main_data_begin);
  return side_info->parsed;
}

// Whether a header found in junk, whose frame no header follows, still heads a frame of the
// stream: the junk may go on after it. Its word must equal the frame before's in every field
// but bit rate, padding and mode extension, and its side information must be plausible.
bool ContinuesWithJunkAfter(const std::uint8_t* frame, std::uint32_t word,
                            std::uint32_t previous_word, SearchSideInfo* side_info) {
  constexpr std::uint32_t kFrameToFrameFields = 0x0000f230u;  // bit rate, padding, extension
  return previous_word != 0 && ((word ^ previous_word) & ~kFrameToFrameFields) == 0 &&
         VersionField(word) == kVersionMpeg1 && LayerField(word) == kLayer3 &&
         PlausibleSideInfo(frame, word, side_info);
}

// What lies where the frame of `word` at `frame` ends, with `available` bytes buffered from
// `frame` on (all there are, if fewer than the frame and a header word).
enum class AfterFrame {
  kHeader,  // the header of a next frame of the same stream
  kEnd,     // the end of the data, with no room for another header, or a tag
  kOther,   // anything else, or the end of the data inside the frame
};

AfterFrame WhatFollows(const std::uint8_t* frame, std::size_t available, std::size_t size,
                       std::uint32_t word) {
  if (available < size) return AfterFrame::kOther;
  if (available < size + 4 || StartsTag(frame + size)) return AfterFrame::kEnd;
  return TakenInPlace(BigEndianWord(frame + size), word) ? AfterFrame::kHeader : AfterFrame::kOther;
}

// What follows the frame of `word` that begins `offset` bytes past the read position, whose
// frame and the next header word must fit in the buffer (WhatFollows). Zero bytes from there to
// the end of the data, as a download cut short leaves them, are the end of the data, when the
// data ends within the buffer.
ReadStatus FrameFollowedBy(ByteStream& stream, std::size_t offset, std::uint32_t word,
                           AfterFrame* after, Error* error) {
  const auto size = static_cast<std::size_t>(FrameSize(word));
  ReadStatus status = FillAtLeast(stream, offset + size + 4, error);
  if (status == ReadStatus::kError) return status;
  const std::size_t available = stream.end - stream.begin - offset;
  *after = WhatFollows(stream.buffer.data() + stream.begin + offset, available, size, word);
  if (*after != AfterFrame::kOther || available < size + 4 ||
      BigEndianWord(stream.buffer.data() + stream.begin + offset + size) != 0) {
    return ReadStatus::kOk;
  }
  status = FillAtLeast(stream, stream.buffer.size(), error);
  if (status == ReadStatus::kError) return status;
  const std::uint8_t* const tail = stream.buffer.data() + stream.begin + offset + size;
  const std::uint8_t* const end = stream.buffer.data() + stream.end;
  if (stream.end - stream.begin < stream.buffer.size() &&
      std::all_of(tail, end, [](std::uint8_t byte) { return byte == 0; })) {
    *after = AfterFrame::kEnd;
  }
  return ReadStatus::kOk;
}

// Whether the valid header `word` at the read position heads a frame: its frame is followed by
// the next frame's header, by a tag, or by the end of the data; or else it continues the
// stream of `previous_word` with junk after it (ContinuesWithJunkAfter). Where nothing is known
// of the stream yet (before the first frame) or `word` would change it, one header that
// follows is not enough: words of another layer that look like headers a frame size apart
// occur in the data of real streams, so the frame after the next must follow as well (unless
// the two frames do not fit in the buffer, as only Layer II at the lowest rates may not).
ReadStatus HeaderConfirmed(ByteStream& stream, std::uint32_t word, std::uint32_t previous_word,
                           bool* confirmed, SearchSideInfo* side_info, Error* error) {
  const auto size = static_cast<std::size_t>(FrameSize(word));
  if (size == 0) return FreeFormatConfirmed(stream, word, previous_word == 0, confirmed, error);
  AfterFrame after = AfterFrame::kOther;
  ReadStatus status = FrameFollowedBy(stream, 0, word, &after, error);
  if (status == ReadStatus::kError) return status;
  const bool new_stream = previous_word == 0 || !SameStream(word, previous_word);
  if (after == AfterFrame::kHeader && new_stream) {
    const std::uint32_t next = BigEndianWord(stream.buffer.data() + stream.begin + size);
    if (size + static_cast<std::size_t>(FrameSize(next)) + 4 <= stream.buffer.size()) {
      status = FrameFollowedBy(stream, size, next, &after, error);
      if (status == ReadStatus::kError) return status;
    }
  }
  const bool whole = stream.end - stream.begin >= size;  // else its frame runs past the end
  *confirmed = after != AfterFrame::kOther ||
               (whole && ContinuesWithJunkAfter(stream.buffer.data() + stream.begin, word,
                                                previous_word, side_info));
  return ReadStatus::kOk;
}

// Searches for the first valid header word from the read position on that HeaderConfirmed
// takes, looking only at the words that begin with 0xff. Before the first frame
// (`previous_word` 0) as after one: a word that looks like a header in the data of a cut frame
// or in a tag is not the start of a stream unless the frames after it follow.
ReadStatus SearchHeader(ByteStream& stream, std::uint32_t previous_word, FrameHeader* header,
                        SearchSideInfo* side_info, Error* error) {
  for (;;) {
    ReadStatus status = FillAtLeast(stream, 4, error);
    if (status == ReadStatus::kError) return status;
    if (status == ReadStatus::kEnd) return EndOfData(stream);
    const std::uint8_t* const from = stream.buffer.data() + stream.begin;
    const std::size_t candidates = stream.end - stream.begin - 3;  // words wholly buffered
    const void* hit = std::memchr(from, 0xff, candidates);
    if (hit == nullptr) {
      Advance(stream, candidates);
      continue;
    }
    Advance(stream, static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - from));
    const std::uint32_t word = BigEndianWord(stream.buffer.data() + stream.begin);
    if (IsValidHeader(word)) {
      bool confirmed = false;
      status = HeaderConfirmed(stream, word, previous_word, &confirmed, side_info, error);
      if (status == ReadStatus::kError && previous_word != 0) return status;
      // What follows a first header cannot be read: the header is taken as it stands, and the
      // reads of its frame meet the failure with their own texts.
      if (status == ReadStatus::kError) confirmed = true;
      if (confirmed) return TakeHeader(stream, word, header, error);
    }
    Advance(stream, 1);
  }
}

// After a frame, where the word at the read position is not taken in place: skips tags there,
// then searches through what follows.
ReadStatus FindHeaderAfterFrame(ByteStream& stream, std::uint32_t previous_word,
                                FrameHeader* header, SearchSideInfo* side_info, Error* error) {
  for (;;) {
    const ReadStatus status = FillAtLeast(stream, kTagHeaderBytes, error);
    if (status == ReadStatus::kError) return status;
    const std::size_t available = stream.end - stream.begin;
    if (available < 4) return EndOfData(stream);
    const std::uint8_t* const at = stream.buffer.data() + stream.begin;
    const std::uint32_t word = BigEndianWord(at);
    if (TakenInPlace(word, previous_word)) return TakeHeader(stream, word, header, error);
    const std::uint64_t tag_bytes = TagBytesAt(at, available);
    if (tag_bytes == 0) return SearchHeader(stream, previous_word, header, side_info, error);
    const ReadStatus skipped = SkipExact(stream, tag_bytes, error);
    if (skipped != ReadStatus::kOk) return skipped;
  }
}

// FindHeader, which leaves in `side_info` the side information that it parsed of the header
// it takes, if it parsed any.
ReadStatus FindHeaderParsing(ByteStream& stream, std::uint32_t previous_word, FrameHeader* header,
                             SearchSideInfo* side_info, Error* error) {
  side_info->parsed = false;
  if (previous_word == 0) return SearchHeader(stream, 0, header, side_info, error);
  if (stream.end - stream.begin >= 4) {  // the common case: the next frame where this one ended
    const std::uint32_t word = BigEndianWord(stream.buffer.data() + stream.begin);
    if (TakenInPlace(word, previous_word)) return TakeHeader(stream, word, header, error);
  }
  return FindHeaderAfterFrame(stream, previous_word, header, side_info, error);
}

}  // namespace

ReadStatus FindHeader(ByteStream& stream, std::uint32_t previous_word, FrameHeader* header,
                      Error* error) {
  SideInfo unused;
  SearchSideInfo side_info{&unused};
  return FindHeaderParsing(stream, previous_word, header, &side_info, error);
}

namespace {

// Steps over the frames that lie whole in the stream's buffer and begin with a header word that
// FindHeader takes where it stands: the walk's common case, at a few instructions a frame. Stops
// at anything else (a search, free format, a frame that runs past the buffer), which the caller
// then takes one frame at a time. Each header word depends on the one before, so the line some
// frames ahead is fetched early.
void StepOverBufferedFrames(ByteStream& stream, std::uint32_t* previous_word) {
  constexpr std::size_t kPrefetchFrames = 32;
  const std::uint8_t* const data = stream.buffer.data();
  std::size_t at = stream.begin;
  std::uint32_t previous = *previous_word;
  while (stream.end - at >= 4) {
    const std::uint32_t word = BigEndianWord(data + at);
    // With the sync bits, a size rules out free format and every reserved value but emphasis 2.
    const auto size = static_cast<std::size_t>(FrameSize(word));
    if ((word >> 21) != 0x7ffu || size == 0 || size > stream.end - at) break;
    if (previous == 0 || !SameStream(word, previous)) break;  // the first frame is searched for
    if (Emphasis(word) == 2 && !ContinuesStream(word, previous)) break;
    __builtin_prefetch(data + std::min(at + kPrefetchFrames * size, stream.end));
    at += size;
    previous = word;
  }
  stream.position += static_cast<std::int64_t>(at - stream.begin);
  stream.begin = at;
  *previous_word = previous;
}

std::size_t WalkReadSize(std::int64_t walked) {
  const std::size_t size = static_cast<std::size_t>(walked) / kWalkGrowth / 4096 * 4096;
  return std::clamp(size, kWalkFirstRead, kWalkBlockBytes);
}

}  // namespace

bool WalkFrames(ByteStream& stream, std::int64_t resume_position, std::int64_t* data_end,
                Error* error) {
  // The walk reads through a block of its own (only as much of it is touched as the reads
  // use), and steps over frame bodies in place.
  const auto block = std::make_unique_for_overwrite<WalkBlock>();
  ByteStream walk;
  InitByteStream(&walk, stream.source, {block->bytes, kWalkFirstRead});
  if (!SeekTo(walk, 0, error)) return false;
  ReadStatus status = SkipLeadingTag(walk, error);
  FrameHeader header;
  while (status == ReadStatus::kOk) {
    StepOverBufferedFrames(walk, &header.word);
    // The buffered bytes stay where they are; a larger span only lets the next read take more.
    walk.buffer = {block->bytes, WalkReadSize(walk.position)};
    status = FindHeader(walk, header.word, &header, error);
    if (status != ReadStatus::kOk) break;
    status = SkipExact(walk, static_cast<std::uint64_t>(FrameSize(header.word) - 4), error);
  }
  if (status == ReadStatus::kError) return false;
  *data_end = walk.position;
  return SeekTo(stream, resume_position, error);
}

ReadStatus ReadFrame(ByteStream& stream, RawFrame* frame, Error* error) {
  SearchSideInfo searched{&frame->side_info};
  ReadStatus status =
      FindHeaderParsing(stream, frame->header.word, &frame->header, &searched, error);
  if (status != ReadStatus::kOk) return status;
  const std::uint32_t word = frame->header.word;
  if (VersionField(word) != kVersionMpeg1) {
    *error = errors::NotMpeg1(kVersionMpeg1, VersionField(word));
    return ReadStatus::kError;
  }
  if (LayerField(word) != kLayer3) {
    *error = errors::NotLayer3(kLayer3, LayerField(word));
    return ReadStatus::kError;
  }
  if (HasCrc(word)) {
    std::uint8_t crc[2];
    status = ReadExact(stream, crc, sizeof crc, error);
    if (status == ReadStatus::kError) *error = errors::CrcUnreadable(error->text);
    if (status != ReadStatus::kOk) return status;
  }
  std::uint8_t side_info[32];
  const int side_info_bytes = SideInfoBytes(word);
  status = ReadExact(stream, side_info, static_cast<std::size_t>(side_info_bytes), error);
  if (status == ReadStatus::kError) {
    *error = errors::SideInfoUnreadable(side_info_bytes, error->text);
  }
  if (status != ReadStatus::kOk) return status;
  if (!searched.parsed) ParseSideInfo(side_info, word, &frame->side_info);
  frame->main_data_size = MainDataBytes(word);
  return ReadExact(stream, frame->main_data, static_cast<std::size_t>(frame->main_data_size),
                   error);
}

}  // namespace mp3
