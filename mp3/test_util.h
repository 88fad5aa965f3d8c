#pragma once
// Helpers shared by the decoder's tests.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mp3/decoder.h"
#include "mp3/kernels/kernels.h"
#include "mp3/tables/tables.h"
#include "mp3/test_source.h"

namespace mp3 {

// For the tests' messages: the code's number and the text.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << "{" << static_cast<int>(error.code) << ", \"" << error.text << "\"}";
}

}  // namespace mp3

namespace mp3::testing {

inline bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

/// The outcome of decoding a whole input through the memory source.
struct Decoded {
  bool created = false;
  Error error;  // of creation or of a read; kNone on a clean end
  int sample_rate = 0;
  std::vector<std::int16_t> pcm;  // interleaved stereo
};

/// Decodes `source` to its end (or its first failure), `chunk` bytes of PCM per read.
inline Decoded DecodeAll(const ByteSource& source, std::size_t chunk = kPcmBytesPerFrame) {
  Decoded result;
  DecoderPtr decoder = CreateDecoder(source, &result.error);
  if (!decoder) return result;
  result.created = true;
  result.sample_rate = SampleRate(*decoder);
  std::vector<std::uint8_t> buffer(chunk);
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::ptrdiff_t got = ReadPcm(*decoder, buffer, &result.error);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    result.pcm.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return result;
}

inline Decoded DecodeAll(const std::vector<std::uint8_t>& input,
                         std::size_t chunk = kPcmBytesPerFrame) {
  MemoryBytes memory{input, 0};
  return DecodeAll(MemorySource(&memory), chunk);
}

/// `count` values drawn evenly from [-scale, scale], the same for the same seed.
inline std::vector<float> RandomLines(std::size_t count, unsigned seed, float scale = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> lines(count);
  for (float& line : lines) line = value(random);
  return lines;
}

/// The standard's synthesis window D[0..511] from the tables' first half: D[512 - i] mirrors
/// D[i] with its sign flipped, except at multiples of 64. 16-byte aligned, as the window
/// kernels take it.
struct SynthesisWindowValues {
  alignas(32) float d[512];
};
inline SynthesisWindowValues StandardSynthesisWindow() {
  SynthesisWindowValues window{};
  for (int i = 0; i <= 256; ++i) {
    const auto value = static_cast<float>(tables::kSynthesisWindowHalf[i] / 65536.0);
    window.d[i] = value;
    if (i > 0 && i < 256) window.d[512 - i] = i % 64 == 0 ? value : -value;
  }
  return window;
}

/// Names of the kernel sets this processor runs, the preferred one last.
inline std::vector<std::string> KernelSetNames() {
  std::vector<std::string> names;
  for (const KernelSet* set : AvailableKernelSets()) names.emplace_back(set->name);
  return names;
}

/// Makes the decoder use one kernel set for a scope, and the preferred set again after it.
class ScopedKernelSet {
 public:
  explicit ScopedKernelSet(const std::string& name) : forced_(ForceKernelSet(name)) {}
  ~ScopedKernelSet() { ForceKernelSet(AvailableKernelSets().back()->name); }
  ScopedKernelSet(const ScopedKernelSet&) = delete;
  ScopedKernelSet& operator=(const ScopedKernelSet&) = delete;
  bool forced() const { return forced_; }

 private:
  bool forced_;
};

}  // namespace mp3::testing
