// Decoder speed: our MP3 decoder against libmpg123 and FFmpeg's libavcodec on the same files,
// held in memory, in interleaved rounds; CPU time per decode, best of the rounds and the median
// of per-round ratios against the faster peer.
//
// Usage: decoder_bench [--rounds N] [--kernels SET[,SET...]] [--mpg123-core NAME]
//                      [--results FILE.tsv] [FILE.mp3...]
//        decoder_bench --list-kernels
//   (default files: those of make_material.sh; default kernels: the set the decoder chooses)
//
// --results writes one line per file and decoder: the file, the decoder, the seconds of audio it
// decoded and the CPU seconds of every timed round, tab-separated (bench/measure.py reads it).
// Ours is "ours" with one kernel set, "ours-SET" with several.
//
// --kernels names kernel sets of our decoder (portable, SSE2, AVX2 on x86-64; portable, NEON on
// AArch64); each is timed in the same interleaved rounds. --mpg123-core makes libmpg123 use one
// of its decoder cores (e.g. x86-64, the SSE one, or generic) instead of its own choice.
//
// Ours and libmpg123 give s16 interleaved stereo (libmpg123 is told to give a mono stream on both
// channels, as ours does); libavcodec gives its native planar output (float for its default
// decoder) with the stream's own channel count, copied out unconverted.

#include <mpg123.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include "mp3/decoder.h"
#include "mp3/kernels/kernels.h"
#include "mp3/test_source.h"

namespace {

constexpr int kDefaultRounds = 5;
constexpr const char* kDefaultFiles[] = {"128k-joint.mp3", "320k.mp3", "vbr-v0.mp3",
                                         "64k-mono.mp3"};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one decoder made of a file. `pcm` holds s16 samples (interleaved), or `planes` holds
// one plane per channel for libavcodec.
struct Decoded {
  std::string error;
  int rate = 0;
  int channels = 0;
  std::uint64_t sample_frames = 0;
  std::vector<std::int16_t> pcm;
  std::vector<std::vector<float>> planes;
};

// ---- ours

void DecodeOurs(std::span<const std::uint8_t> file, Decoded* out) {
  mp3::testing::MemoryBytes memory{file};
  mp3::Error error;
  mp3::DecoderPtr decoder = mp3::CreateDecoder(mp3::testing::MemorySource(&memory), &error);
  if (!decoder) {
    out->error = error.text;
    return;
  }
  out->rate = mp3::SampleRate(*decoder);
  out->channels = 2;
  std::size_t filled = 0;
  for (;;) {
    if (out->pcm.size() < filled + mp3::kPcmBytesPerFrame / 2) out->pcm.resize(filled + (1 << 20));
    auto* bytes = reinterpret_cast<std::uint8_t*>(out->pcm.data() + filled);
    const std::ptrdiff_t count = mp3::ReadPcm(*decoder, {bytes, mp3::kPcmBytesPerFrame}, &error);
    if (count < 0) out->error = error.text;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count) / 2;
  }
  out->sample_frames = filled / 2;
}

// ---- libmpg123

// The core libmpg123 chooses for this processor, or the one --mpg123-core names.
const char* g_mpg123_core = nullptr;

void DecodeMpg123(std::span<const std::uint8_t> file, Decoded* out, std::string* core) {
  int status = MPG123_OK;
  mpg123_handle* handle = mpg123_new(g_mpg123_core, &status);
  if (handle == nullptr) {
    out->error = mpg123_plain_strerror(status);
    return;
  }
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0.0);
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  for (const long rate : {32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  mpg123_open_feed(handle);
  mpg123_feed(handle, file.data(), file.size());
  std::size_t filled = 0;
  for (;;) {
    if (out->pcm.size() < filled + 1152 * 2) out->pcm.resize(filled + (1 << 20));
    std::size_t done = 0;
    status = mpg123_read(handle, out->pcm.data() + filled, (out->pcm.size() - filled) * 2, &done);
    filled += done / 2;
    if (status == MPG123_OK || status == MPG123_NEW_FORMAT) continue;
    if (status != MPG123_NEED_MORE && status != MPG123_DONE) out->error = mpg123_strerror(handle);
    break;
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  mpg123_getformat(handle, &rate, &channels, &encoding);
  out->rate = static_cast<int>(rate);
  out->channels = 2;
  out->sample_frames = filled / 2;
  *core = mpg123_current_decoder(handle);
  mpg123_delete(handle);
}

// ---- libavcodec

struct FfmpegState {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

void TakeFrames(FfmpegState& state, Decoded* out) {
  while (avcodec_receive_frame(state.context, state.frame) == 0) {
    const AVFrame& frame = *state.frame;
    const int channels = frame.ch_layout.nb_channels;
    if (frame.format != AV_SAMPLE_FMT_FLTP) {
      out->error = "unexpected sample format " + std::to_string(frame.format);
      continue;
    }
    out->rate = frame.sample_rate;
    out->channels = channels;
    out->planes.resize(static_cast<std::size_t>(channels));
    const auto samples = static_cast<std::size_t>(frame.nb_samples);
    for (int c = 0; c < channels; ++c) {
      std::vector<float>& plane = out->planes[static_cast<std::size_t>(c)];
      if (plane.size() < out->sample_frames + samples) plane.resize(out->sample_frames + (1 << 19));
      std::memcpy(plane.data() + out->sample_frames, frame.extended_data[c],
                  samples * sizeof(float));
    }
    out->sample_frames += samples;
  }
}

void SendPacket(FfmpegState& state, Decoded* out) {
  if (avcodec_send_packet(state.context, state.packet) < 0) out->error = "a packet was refused";
  TakeFrames(state, out);
}

// `file` ends in AV_INPUT_BUFFER_PADDING_SIZE zero bytes past `size`.
void DecodeFfmpeg(const std::uint8_t* file, std::size_t size, Decoded* out, std::string* name) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  FfmpegState state{avcodec_alloc_context3(codec), av_packet_alloc(), av_frame_alloc()};
  state.context->thread_count = 1;
  *name = codec->name;
  if (avcodec_open2(state.context, codec, nullptr) < 0) {
    out->error = "avcodec_open2 failed";
  } else {
    const std::uint8_t* data = file;
    std::size_t left = size;
    do {  // a last call with no data takes the parser's final packet
      const int used = av_parser_parse2(parser, state.context, &state.packet->data,
                                        &state.packet->size, left > 0 ? data : nullptr,
                                        static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      const bool finished = left == 0;
      left -= static_cast<std::size_t>(used);
      if (state.packet->size > 0) SendPacket(state, out);
      if (finished) break;
    } while (true);
    av_packet_unref(state.packet);
    SendPacket(state, out);  // an empty packet drains the decoder
  }
  av_frame_free(&state.frame);
  av_packet_free(&state.packet);
  avcodec_free_context(&state.context);
  av_parser_close(parser);
}

// ---- comparison and report

struct Agreement {
  std::uint64_t compared = 0;
  int max_difference = 0;
  double rms = 0;
};

// `other(frame, channel)` gives the other decoder's sample as a 16-bit value.
template <typename Sample>
Agreement Compare(const Decoded& ours, std::uint64_t frames, int channels, Sample other) {
  Agreement result;
  double sum = 0;
  for (std::uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int difference = std::abs(ours.pcm[i * 2 + static_cast<unsigned>(c)] - other(i, c));
      result.max_difference = std::max(result.max_difference, difference);
      sum += static_cast<double>(difference) * difference;
      ++result.compared;
    }
  }
  result.rms = result.compared > 0 ? std::sqrt(sum / static_cast<double>(result.compared)) : 0;
  return result;
}

int FloatToS16(float value) {
  return static_cast<int>(std::clamp(std::lrint(value * 32768.0f), -32768L, 32767L));
}

void PrintAgreement(const char* name, const Decoded& ours, const Decoded& theirs,
                    const Agreement& agreement) {
  std::printf(
      "  ours vs %-7s %llu against %llu sample frames; over the common part: max |diff| "
      "%d, RMS %.3f (16-bit steps)\n",
      name, static_cast<unsigned long long>(ours.sample_frames),
      static_cast<unsigned long long>(theirs.sample_frames), agreement.max_difference,
      agreement.rms);
}

void CompareOutputs(const Decoded& ours, const Decoded& mpg123, const Decoded& ffmpeg) {
  if (!ours.error.empty() && ours.sample_frames == 0) return;
  const std::uint64_t with_mpg123 = std::min(ours.sample_frames, mpg123.sample_frames);
  PrintAgreement("mpg123", ours, mpg123, Compare(ours, with_mpg123, 2, [&](std::uint64_t i, int c) {
                   return static_cast<int>(mpg123.pcm[i * 2 + static_cast<unsigned>(c)]);
                 }));
  if (ffmpeg.planes.empty()) return;
  const std::uint64_t with_ffmpeg = std::min(ours.sample_frames, ffmpeg.sample_frames);
  PrintAgreement("ffmpeg", ours, ffmpeg,
                 Compare(ours, with_ffmpeg, ffmpeg.channels, [&](std::uint64_t i, int c) {
                   return FloatToS16(ffmpeg.planes[static_cast<std::size_t>(c)][i]);
                 }));
}

struct Timing {
  double best = INFINITY;
  std::vector<double> all;
};

// The second count of each timed decode's CPU time: getrusage's user + system time of the
// process (every thread), beside the process CPU clock. Its microseconds and the clock's
// nanoseconds differ on their own by a few microseconds, so only the decodes of 10 ms and more
// are compared.
double RusageSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Check {
  double largest_difference = 0;  // relative
  int decodes = 0;
};
Check check;

template <typename Run>
void Measure(Timing* timing, Run run) {
  const double start_usage = RusageSeconds();
  const double start = CpuSeconds();
  run();
  const double seconds = CpuSeconds() - start;
  const double usage_seconds = RusageSeconds() - start_usage;
  timing->all.push_back(seconds);
  timing->best = std::min(timing->best, seconds);
  if (seconds >= 0.01) {
    check.largest_difference =
        std::max(check.largest_difference, std::fabs(usage_seconds - seconds) / seconds);
    ++check.decodes;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct FileResult {
  std::string name;
  double audio_seconds = 0;
  // Seconds of audio per CPU second, best and median: ours with each kernel set, then mpg123
  // and ffmpeg.
  std::vector<double> best;
  std::vector<double> median;
  std::vector<std::string> decoders;  // names for --results
  std::vector<double> decoded_seconds;
  std::vector<std::vector<double>> cpu_seconds;  // of every timed round
};

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
}

void ClearOutput(Decoded* decoded) {
  decoded->error.clear();
  decoded->sample_frames = 0;
}

FileResult BenchFile(const std::string& path, const std::vector<std::uint8_t>& bytes, int rounds,
                     const std::vector<std::string>& kernel_sets) {
  std::vector<std::uint8_t> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), bytes.data(), bytes.size());
  const std::size_t sets = kernel_sets.size();
  std::vector<Decoded> ours(sets);
  Decoded mpg123, ffmpeg;
  std::string core, codec_name;
  std::vector<Timing> timing(sets + 2);
  // Round 0 is a warm-up that also sizes the output buffers; it is not timed.
  for (int round = 0; round <= rounds; ++round) {
    const auto run = [&](std::size_t i, auto decode) {
      if (round == 0)
        decode();
      else
        Measure(&timing[i], decode);
    };
    for (std::size_t k = 0; k < sets; ++k) {
      ClearOutput(&ours[k]);
      mp3::ForceKernelSet(kernel_sets[k]);
      run(k, [&] { DecodeOurs(bytes, &ours[k]); });
    }
    ClearOutput(&mpg123);
    ClearOutput(&ffmpeg);
    run(sets, [&] { DecodeMpg123(bytes, &mpg123, &core); });
    run(sets + 1, [&] { DecodeFfmpeg(padded.data(), bytes.size(), &ffmpeg, &codec_name); });
  }

  FileResult result;
  result.name = path.substr(path.find_last_of('/') + 1);
  const int rate = mpg123.rate > 0 ? mpg123.rate : 44100;
  result.audio_seconds = static_cast<double>(mpg123.sample_frames) / rate;
  std::printf("%s: %zu bytes, %.2f s of audio at %d Hz (libmpg123's count)\n", result.name.c_str(),
              bytes.size(), result.audio_seconds, rate);
  std::vector<const Decoded*> decoded;
  std::vector<std::string> labels;
  for (std::size_t k = 0; k < sets; ++k) {
    decoded.push_back(&ours[k]);
    labels.push_back("ours (" + kernel_sets[k] + ")");
  }
  decoded.push_back(&mpg123);
  labels.push_back("mpg123 (" + core + ")");
  decoded.push_back(&ffmpeg);
  labels.push_back("ffmpeg (" + codec_name + ")");
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const Decoded& d = *decoded[i];
    const double audio = static_cast<double>(d.sample_frames) / (d.rate > 0 ? d.rate : rate);
    result.decoders.push_back(i >= sets   ? (i == sets ? "libmpg123" : "libavcodec")
                              : sets == 1 ? "ours"
                                          : "ours-" + kernel_sets[i]);
    result.decoded_seconds.push_back(audio);
    result.cpu_seconds.push_back(timing[i].all);
    result.best.push_back(d.sample_frames > 0 ? audio / timing[i].best : 0);
    result.median.push_back(d.sample_frames > 0 ? audio / Median(timing[i].all) : 0);
    std::printf("  %-24s %9.1fx realtime (best), %9.1fx (median); %llu sample frames, %d ch%s%s\n",
                labels[i].c_str(), result.best[i], result.median[i],
                static_cast<unsigned long long>(d.sample_frames), d.channels,
                d.error.empty() ? "" : "; error: ", d.error.c_str());
  }
  for (std::size_t k = 0; k < sets; ++k) {
    if (sets > 1) std::printf("  with %s:\n", kernel_sets[k].c_str());
    CompareOutputs(ours[k], mpg123, ffmpeg);
  }
  return result;
}

void PrintSummary(const std::vector<FileResult>& results, int rounds,
                  const std::vector<std::string>& kernel_sets) {
  const std::size_t sets = kernel_sets.size();
  std::printf("\nseconds of audio per CPU second, best of %d interleaved rounds\n", rounds);
  std::printf("%-16s", "file");
  for (const std::string& set : kernel_sets) std::printf(" %10s", set.c_str());
  std::printf(" %10s %10s %12s %12s %12s\n", "mpg123", "ffmpeg", "ours/mpg123", "ours/ffmpeg",
              "ours/faster");
  for (const FileResult& r : results) {
    const double ours = r.best[sets - 1];
    const double faster = std::max(r.best[sets], r.best[sets + 1]);
    std::printf("%-16s", r.name.c_str());
    for (std::size_t k = 0; k < sets + 2; ++k) std::printf(" %10.1f", r.best[k]);
    std::printf(" %12.3f %12.3f %12.3f\n", ours / r.best[sets], ours / r.best[sets + 1],
                ours / faster);
  }
  // The rounds are interleaved, so each round's decoders met the same load: the ratio of speeds
  // within a round, and the median of those ratios, is the figure that noise moves least.
  std::printf(
      "\nours against the faster peer of each round (its CPU time / ours): median of %d "
      "per-round ratios\n%-16s",
      rounds, "file");
  for (const std::string& set : kernel_sets) std::printf(" %10s", set.c_str());
  std::printf("\n");
  for (const FileResult& r : results) {
    std::printf("%-16s", r.name.c_str());
    for (std::size_t k = 0; k < sets; ++k) {
      std::vector<double> ratios;
      for (std::size_t round = 0; round < r.cpu_seconds[k].size(); ++round) {
        // Per second of audio, as the decoders may differ in what they count.
        const auto per_audio = [&](std::size_t i) {
          return r.cpu_seconds[i][round] / std::max(r.decoded_seconds[i], 1e-9);
        };
        ratios.push_back(std::min(per_audio(sets), per_audio(sets + 1)) / per_audio(k));
      }
      std::printf(" %10.3f", ratios.empty() ? 0.0 : Median(ratios));
    }
    std::printf("\n");
  }
  if (sets < 2) return;
  std::printf("\nkernel sets against %s: ratio of median speeds (best in brackets)\n",
              kernel_sets.back().c_str());
  for (const FileResult& r : results) {
    std::printf("%-16s", r.name.c_str());
    for (std::size_t k = 0; k < sets; ++k) {
      std::printf("  %s %.3f (%.3f)", kernel_sets[k].c_str(), r.median[k] / r.median[sets - 1],
                  r.best[k] / r.best[sets - 1]);
    }
    std::printf("\n");
  }
}

bool WriteResults(const char* path, const std::vector<FileResult>& results) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  for (const FileResult& r : results) {
    for (std::size_t i = 0; i < r.decoders.size(); ++i) {
      std::fprintf(out, "%s\t%s\t%.6f", r.name.c_str(), r.decoders[i].c_str(),
                   r.decoded_seconds[i]);
      for (const double seconds : r.cpu_seconds[i]) std::fprintf(out, "\t%.6f", seconds);
      std::fputc('\n', out);
    }
  }
  return std::fclose(out) == 0;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// The kernel sets this processor runs, one a line, the decoder's choice last: what
// bench/measure.py times, so that it need not know how the decoder reads the processor.
void ListKernelSets() {
  for (const mp3::KernelSet* available : mp3::AvailableKernelSets()) {
    std::printf("%s\n", available->name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  const char* results_path = nullptr;
  std::vector<std::string> paths;
  std::vector<std::string> kernel_sets = {mp3::ActiveKernels().name};
  if (argc == 2 && std::strcmp(argv[1], "--list-kernels") == 0) {
    ListKernelSets();
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--results") == 0 && i + 1 < argc) {
      results_path = argv[++i];
    } else if (std::strcmp(argv[i], "--kernels") == 0 && i + 1 < argc) {
      kernel_sets = SplitList(argv[++i]);
      for (const std::string& set : kernel_sets) {
        if (!mp3::ForceKernelSet(set)) {
          std::fprintf(stderr, "this processor has no kernel set \"%s\"; it has:", set.c_str());
          for (const mp3::KernelSet* available : mp3::AvailableKernelSets()) {
            std::fprintf(stderr, " %s", available->name);
          }
          std::fprintf(stderr, "\n");
          return 2;
        }
      }
    } else if (std::strcmp(argv[i], "--mpg123-core") == 0 && i + 1 < argc) {
      g_mpg123_core = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "usage: decoder_bench [--rounds N] [--kernels SET[,SET...]] "
                   "[--mpg123-core NAME] [--results FILE.tsv] [FILE.mp3...]\n"
                   "       decoder_bench --list-kernels\n");
      return 2;
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    for (const char* name : kDefaultFiles)
      paths.push_back(std::string(BENCH_MATERIAL_DIR "/") + name);
  }
  mpg123_init();
  std::vector<FileResult> results;
  for (const std::string& path : paths) {
    const auto bytes = ReadFile(path);
    if (!bytes) {
      std::fprintf(stderr, "cannot read %s (make it with bench/make_material.sh)\n", path.c_str());
      return 1;
    }
    results.push_back(BenchFile(path, *bytes, rounds, kernel_sets));
  }
  PrintSummary(results, rounds, kernel_sets);
  std::printf(
      "check: getrusage and the process CPU clock differ by at most %.2f %% over %d "
      "timed decodes\n",
      100 * check.largest_difference, check.decodes);
  if (results_path != nullptr && !WriteResults(results_path, results)) {
    std::fprintf(stderr, "cannot write %s\n", results_path);
    return 1;
  }
  return 0;
}
