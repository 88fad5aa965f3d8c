#include "mp3/stream.h"

#include <algorithm>
#include <memory>

#include "mp3/errors.h"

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

// Same version, layer and sample rate as the frame before, not free format, and valid but for
// emphasis 2.
bool ContinuesStream(std::uint32_t word, std::uint32_t previous_word) {
  constexpr std::uint32_t kStreamFields = 0x001e0c00u;
  return previous_word != 0 && Emphasis(word) == 2 && IsValidHeader(word & ~3u) &&
         BitrateIndex(word) != 0 && ((word ^ previous_word) & kStreamFields) == 0;
}

}  // namespace

ReadStatus SkipLeadingTag(ByteStream& stream, std::string* error) {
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
    // The size bytes are combined without masking their top bits.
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

ReadStatus FindHeader(ByteStream& stream, std::uint32_t previous_word, FrameHeader* header,
                      std::string* error) {
  std::int64_t position = stream.position;
  std::uint32_t word;
  ReadStatus status = ReadWord(stream, &word, error);
  if (status != ReadStatus::kOk) return status;
  const bool continues = ContinuesStream(word, previous_word);
  while (!continues && !IsValidHeader(word)) {
    std::uint8_t next;
    status = ReadExact(stream, &next, 1, error);
    if (status != ReadStatus::kOk) return status;
    word = (word << 8) | next;
    ++position;
  }
  if (BitrateIndex(word) == 0) {
    *error = errors::FreeFormat(word, position);
    return ReadStatus::kError;
  }
  header->word = word;
  header->position = position;
  return ReadStatus::kOk;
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

bool WalkFrames(ByteStream& stream, std::int64_t resume_position, std::string* error) {
  // The walk reads through a block of its own (only as much of it is touched as the reads
  // use), and steps over frame bodies in place.
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kWalkBlockBytes);
  ByteStream walk;
  InitByteStream(&walk, stream.source, {block.get(), kWalkFirstRead});
  if (!SeekTo(walk, 0, error)) return false;
  ReadStatus status = SkipLeadingTag(walk, error);
  FrameHeader header;
  while (status == ReadStatus::kOk) {
    StepOverBufferedFrames(walk, &header.word);
    // The buffered bytes stay where they are; a larger span only lets the next read take more.
    walk.buffer = {block.get(), WalkReadSize(walk.position)};
    status = FindHeader(walk, header.word, &header, error);
    if (status != ReadStatus::kOk) break;
    status = SkipExact(walk, static_cast<std::uint64_t>(FrameSize(header.word) - 4), error);
  }
  if (status == ReadStatus::kError) return false;
  return SeekTo(stream, resume_position, error);
}

ReadStatus ReadFrame(ByteStream& stream, RawFrame* frame, std::string* error) {
  ReadStatus status = FindHeader(stream, frame->header.word, &frame->header, error);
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
  int main_data_size = FrameSize(word) - 4 - SideInfoBytes(word);
  if (HasCrc(word)) {
    std::uint8_t crc[2];
    status = ReadExact(stream, crc, sizeof crc, error);
    if (status == ReadStatus::kError) *error = errors::CrcUnreadable(*error);
    if (status != ReadStatus::kOk) return status;
    main_data_size -= 2;
  }
  frame->side_info_size = SideInfoBytes(word);
  status =
      ReadExact(stream, frame->side_info, static_cast<std::size_t>(frame->side_info_size), error);
  if (status == ReadStatus::kError) {
    *error = errors::SideInfoUnreadable(frame->side_info_size, *error);
  }
  if (status != ReadStatus::kOk) return status;
  frame->main_data_size = main_data_size;
  return ReadExact(stream, frame->main_data, static_cast<std::size_t>(main_data_size), error);
}

}  // namespace mp3
