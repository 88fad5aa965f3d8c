// Test helper: plays a raw PCM file (s16le, two channels) through the audio output the way
// SoundPlayer does, in decoder-sized pieces. Usage: play_raw FILE.raw SAMPLE_RATE
// Prints the output's error and ends with 1 when it fails, the output's close included. Prints
// "handed over" on standard output once every whole buffer of the file has been written to the
// output, before the output is closed and drains: a test can then fail the device during the
// drain.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_output.h"

namespace {

constexpr std::size_t kPieceBytes = 4608;

bool Play(const std::vector<std::uint8_t>& pcm, int sample_rate, std::string* error) {
  audio::OutputFormat format;
  format.sample_rate = sample_rate;
  audio::OutputPtr output = audio::OpenOutput(format, error);
  if (!output) return false;
  audio::PlayerPtr player = audio::NewPlayer(*output);
  std::span<const std::uint8_t> rest(pcm);
  while (!rest.empty()) {
    std::size_t count = std::min(rest.size(), kPieceBytes);
    if (!audio::Write(*player, rest.first(count), error)) return false;
    rest = rest.subspan(count);
  }
  std::puts("handed over");
  std::fflush(stdout);
  player.reset();
  return audio::CloseOutput(std::move(output), error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: play_raw FILE.raw SAMPLE_RATE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> pcm((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  if (!Play(pcm, std::stoi(argv[2]), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
