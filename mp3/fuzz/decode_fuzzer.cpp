// Fuzz target: decodes arbitrary bytes from memory the way the player decodes a file, and checks
// the decoder's promises on every call. Also linked into the replay tool for the regressions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "mp3/decoder.h"
#include "mp3/kernels/kernels.h"
#include "mp3/test_source.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsValidRate(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// A failure has a code and a text, and the code of "no frame" alone has the text "EOF". Memory
// is read and sought without fail: an error of the source means the decoder asked for a
// position that cannot be.
bool IsFailure(const mp3::Error& error) {
  return error.code != mp3::ErrorCode::kNone && !error.text.empty() &&
         (error.code == mp3::ErrorCode::kNoFrame) == (error.text == "EOF") &&
         error.code != mp3::ErrorCode::kReadFailed && error.code != mp3::ErrorCode::kSeekFailed;
}

}  // namespace

// The target's own flag --kernels=NAME (libFuzzer leaves flags that start with "--" alone) runs
// the decoder with that kernel set, so that each set this processor runs can be fuzzed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kFlag = "--kernels=";
  for (int i = 1; i < *argc; ++i) {
    const std::string_view argument = (*argv)[i];
    if (!argument.starts_with(kFlag)) continue;
    const std::string_view name = argument.substr(kFlag.size());
    if (!mp3::ForceKernelSet(name)) {
      std::fprintf(stderr, "no kernel set %.*s on this processor\n", static_cast<int>(name.size()),
                   name.data());
      std::exit(2);
    }
    std::fprintf(stderr, "kernel set %s\n", mp3::ActiveKernels().name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mp3::testing::MemoryBytes memory{std::span<const std::uint8_t>(data, size)};
  const mp3::ByteSource source = mp3::testing::MemorySource(&memory);
  mp3::Error error;
  mp3::DecoderPtr decoder = mp3::CreateDecoder(source, &error);
  if (!decoder) {
    Require(IsFailure(error));
    return 0;
  }
  Require(IsValidRate(mp3::SampleRate(*decoder)));

  // Every frame has its own 4-byte header, so the input bounds the sound: this catches a
  // decoder that stops advancing long before the fuzzer's timeout would.
  const std::uint64_t max_pcm_bytes = (size / 4 + 1) * std::uint64_t{mp3::kPcmBytesPerFrame};
  std::uint64_t pcm_bytes = 0;
  std::array<std::uint8_t, mp3::kPcmBytesPerFrame> pcm;
  // Inputs of even length are read a whole frame at a time, as the player reads; the others in
  // pieces of any size, which the decoder must also serve.
  const std::size_t piece = size % 2 == 0 ? pcm.size() : 1 + size % pcm.size();
  std::ptrdiff_t count = 0;
  do {
    error = mp3::Error{};
    count = mp3::ReadPcm(*decoder, std::span(pcm).first(piece), &error);
    Require(count >= -1 && static_cast<std::size_t>(count + 1) <= piece + 1);
    Require(count == -1 ? IsFailure(error) && error.code != mp3::ErrorCode::kNoFrame
                        : error.code == mp3::ErrorCode::kNone && error.text.empty());
    Require(count <= 0 || piece < pcm.size() || count % 4 == 0);
    if (count > 0) pcm_bytes += static_cast<std::uint64_t>(count);
    Require(pcm_bytes <= max_pcm_bytes);
  } while (count > 0);

  // The end and a failure are final: the next read says the same again.
  mp3::Error again;
  Require(mp3::ReadPcm(*decoder, std::span(pcm).first(piece), &again) == count);
  Require(again == (count < 0 ? error : mp3::Error{}));
  return 0;
}
