#include "mp3/decoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mp3/bit_reader.h"
#include "mp3/byte_stream.h"
#include "mp3/error_texts.h"
#include "mp3/frame_header.h"
#include "mp3/frames.h"
#include "mp3/granule.h"
#include "mp3/resample.h"
#include "mp3/reservoir.h"
#include "mp3/side_info.h"

namespace mp3 {

struct Decoder {
  ByteStream stream;
  std::uint8_t stream_buffer[kMinStreamBuffer];
  RawFrame frame;
  Reservoir reservoir;
  MainData main_data;
  ChannelState channels[2];
  GranuleScratch scratch;
  std::int16_t pcm[2 * 2 * kGranuleLines];  // one frame, interleaved
  std::size_t pcm_bytes = 0;                // decoded bytes of `pcm` not yet handed out
  int sample_rate = 0;
  std::int64_t data_end = 0;  // where the data ended when the frames were walked
  bool ended = false;
  bool failed = false;
  Error error;  // the failure, repeated by every later read
  // Frames at another rate than the first frame's are converted to it; nothing of this runs
  // until such a frame comes. One converter per rate index, so that a stream that goes back and
  // forth between rates builds each filter once.
  Resampler resamplers[3];
  Resampler* resampler = nullptr;       // the one of the stretch being converted, if any
  std::vector<std::int16_t> converted;  // sound of the conversion not yet handed out
  std::size_t converted_taken = 0;      // bytes of `converted` handed out
};

namespace {

constexpr std::size_t kFrameSamples = 2 * kGranuleLines;  // sample frames of one MPEG frame
constexpr std::size_t kFramePcmSamples = 2 * kFrameSamples;

// Resets the channel states along with the output, so that the next frame that can be decoded does
// not mix with sound from before the gap.
void Silence(Decoder& decoder, std::int16_t pcm[kFramePcmSamples]) {
  std::fill(pcm, pcm + kFramePcmSamples, std::int16_t{0});
  for (ChannelState& channel : decoder.channels) channel = ChannelState{};
}

// Reads and decodes the next frame into `pcm`. kEnd at the end of the input, also inside a frame.
ReadStatus DecodeNextFrame(Decoder& decoder, std::int16_t pcm[kFramePcmSamples], Error* error) {
  const ReadStatus status = ReadFrame(decoder.stream, &decoder.frame, error);
  if (status != ReadStatus::kOk) return status;
  const std::uint32_t word = decoder.frame.header.word;
  const int channels = ChannelCount(word);
  const SideInfo& side_info = decoder.frame.side_info;
  if (!AssembleMainData(decoder.reservoir, side_info.main_data_begin, decoder.frame.main_data,
                        decoder.frame.main_data_size, &decoder.main_data)) {
    Silence(decoder, pcm);  // the main data began before the data we have
    return ReadStatus::kOk;
  }
  const bool joint = ChannelMode(word) == kModeJointStereo;
  const FrameParams params{channels, BandsForSampleRate(SampleRateIndex(word)),
                           joint && (ModeExtension(word) & 2) != 0,
                           joint && (ModeExtension(word) & 1) != 0};
  BitReader reader =
      MakeBitReader(decoder.main_data.bytes, static_cast<std::size_t>(decoder.main_data.size));
  if (!DecodeGranules(reader, params, side_info, decoder.channels, decoder.scratch, pcm, error)) {
    return ReadStatus::kError;
  }
  return ReadStatus::kOk;
}

std::size_t ConvertedBytes(const Decoder& decoder) {
  return decoder.converted.size() * sizeof(std::int16_t) - decoder.converted_taken;
}

void AppendFrame(std::vector<std::int16_t>* out, const std::int16_t* pcm) {
  out->insert(out->end(), pcm, pcm + kFramePcmSamples);
}

// Takes the outcome of a frame's decode while a stretch at another rate is (or is about to
// be) converted: its sound goes into `converted`, a change of rate ends the stretch, and the end
// or a failure ends it too, the failure held back until the sound before it is handed out.
void Convert(Decoder& decoder, ReadStatus status, const std::int16_t* pcm, const Error& error) {
  const std::uint32_t word = decoder.frame.header.word;
  const int rate = status == ReadStatus::kOk ? SampleRateHz(word) : 0;
  if (decoder.resampler != nullptr && rate == decoder.resampler->from_rate) {
    FeedStretch(*decoder.resampler, pcm, kFrameSamples, &decoder.converted);
    return;
  }
  if (decoder.resampler != nullptr) FinishStretch(*decoder.resampler, &decoder.converted);
  decoder.resampler = nullptr;
  if (status == ReadStatus::kEnd) decoder.ended = true;
  if (status == ReadStatus::kError) {
    decoder.failed = true;
    decoder.error = error;
  }
  if (status != ReadStatus::kOk) return;
  if (rate == decoder.sample_rate) {
    AppendFrame(&decoder.converted, pcm);
    return;
  }
  decoder.resampler = &decoder.resamplers[SampleRateIndex(word)];
  StartStretch(decoder.resampler, rate, decoder.sample_rate);
  FeedStretch(*decoder.resampler, pcm, kFrameSamples, &decoder.converted);
}

std::size_t TakeConverted(Decoder& decoder, std::span<std::uint8_t> out) {
  const std::size_t count = std::min({out.size(), ConvertedBytes(decoder), kPcmBytesPerFrame});
  std::memcpy(
      out.data(),
      reinterpret_cast<const std::uint8_t*>(decoder.converted.data()) + decoder.converted_taken,
      count);
  decoder.converted_taken += count;
  if (ConvertedBytes(decoder) == 0) {
    decoder.converted.clear();
    decoder.converted_taken = 0;
  }
  return count;
}

}  // namespace

// Defined here because Decoder is a complete type only in this file, and delete needs that to run
// its destructor.
void DecoderDeleter::operator()(Decoder* decoder) const { delete decoder; }

DecoderPtr CreateDecoder(const ByteSource& source, Error* error) {
  DecoderPtr decoder(new Decoder);
  InitByteStream(&decoder->stream, source, decoder->stream_buffer);
  ReadStatus status = SkipLeadingTag(decoder->stream, error);
  if (status == ReadStatus::kOk) status = DecodeNextFrame(*decoder, decoder->pcm, error);
  if (status == ReadStatus::kEnd) *error = errors::NoFrame();
  if (status != ReadStatus::kOk) return nullptr;
  decoder->pcm_bytes = kPcmBytesPerFrame;
  decoder->sample_rate = SampleRateHz(decoder->frame.header.word);
  if (!WalkFrames(decoder->stream, decoder->stream.position, &decoder->data_end, error)) {
    return nullptr;
  }
  return decoder;
}

int SampleRate(const Decoder& decoder) { return decoder.sample_rate; }

std::ptrdiff_t ReadPcm(Decoder& decoder, std::span<std::uint8_t> out, Error* error) {
  if (decoder.failed && ConvertedBytes(decoder) == 0) {
    *error = decoder.error;
    return -1;
  }
  if (out.empty()) return 0;
  // The samples are kept in memory as the little-endian bytes that the caller gets.
  static_assert(std::endian::native == std::endian::little);
  for (;;) {
    if (ConvertedBytes(decoder) > 0)
      return static_cast<std::ptrdiff_t>(TakeConverted(decoder, out));
    if (decoder.failed) {
      *error = decoder.error;
      return -1;
    }
    if (decoder.pcm_bytes > 0) break;
    if (decoder.ended) return 0;
    // A caller that takes a whole frame gets it decoded in place, without a copy.
    const bool in_place = out.size() >= kPcmBytesPerFrame &&
                          reinterpret_cast<std::uintptr_t>(out.data()) % alignof(std::int16_t) == 0;
    std::int16_t* const pcm = in_place ? reinterpret_cast<std::int16_t*>(out.data()) : decoder.pcm;
    // A failure is the caller's only once the sound before it has been handed out.
    Error failure;
    ReadStatus status = DecodeNextFrame(decoder, pcm, &failure);
    if (status == ReadStatus::kEnd && decoder.stream.position < decoder.data_end) {
      failure =
          errors::DataCut(decoder.stream.source.name, decoder.stream.position, decoder.data_end);
      status = ReadStatus::kError;
    }
    if (decoder.resampler != nullptr ||
        (status == ReadStatus::kOk &&
         SampleRateHz(decoder.frame.header.word) != decoder.sample_rate)) {
      Convert(decoder, status, pcm, failure);
      continue;
    }
    if (status == ReadStatus::kEnd) {
      decoder.ended = true;
      return 0;
    }
    if (status == ReadStatus::kError) {
      decoder.failed = true;
      decoder.error = failure;
      *error = failure;
      return -1;
    }
    if (in_place) return static_cast<std::ptrdiff_t>(kPcmBytesPerFrame);
    decoder.pcm_bytes = kPcmBytesPerFrame;
  }
  const std::size_t count = std::min(out.size(), decoder.pcm_bytes);
  const std::size_t first = kPcmBytesPerFrame - decoder.pcm_bytes;
  std::memcpy(out.data(), reinterpret_cast<const std::uint8_t*>(decoder.pcm) + first, count);
  decoder.pcm_bytes -= count;
  return static_cast<std::ptrdiff_t>(count);
}

}  // namespace mp3
