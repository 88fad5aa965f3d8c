// mp3dec: decodes an MP3 file with our decoder, as the player does, into raw PCM on standard
// output or into a WAV file, which it never writes over its input.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_reader.h"
#include "mp3/decoder.h"
#include "stdio_platform.h"
#include "wav_header.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The player's copy buffer; each read still yields at most one frame.
constexpr std::size_t kCopyBufferBytes = 32768;
// The output's buffer: one write of the system's per 14 frames instead of one per frame.
constexpr std::size_t kOutputBufferBytes = 65536;

// Gives the run's one output (standard output or the WAV file) a large buffer, which lives to
// the process's end, after the last flush of standard output.
void UseLargeBuffer(std::FILE* file) {
  static char buffer[kOutputBufferBytes];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
}

void PrintUsage() {
  std::fputs(
      "usage: mp3dec IN.mp3 [OUT.wav]  (raw s16le stereo PCM to standard output without OUT.wav)\n",
      stderr);
}

struct PcmOutput {
  std::FILE* file = nullptr;
  std::string name;
  std::uint64_t data_bytes = 0;
  std::uint64_t max_data_bytes = UINT64_MAX;
  bool write_failed = false;
};

std::string WriteError(const PcmOutput& output) {
  return "write " + output.name + ": " + std::strerror(errno != 0 ? errno : EIO);
}

[[nodiscard]] bool WriteAll(PcmOutput& output, const std::uint8_t* bytes, std::size_t size,
                            std::string* error) {
  errno = 0;
  if (std::fwrite(bytes, 1, size, output.file) == size) return true;
  *error = WriteError(output);
  output.write_failed = true;
  return false;
}

// Copies the whole decoded stream to `output`; the bytes before a failure stay written.
[[nodiscard]] bool CopyPcm(mp3::Decoder& decoder, PcmOutput& output, std::string* error) {
  std::array<std::uint8_t, kCopyBufferBytes> buffer;
  mp3::Error decoding;
  for (;;) {
    const std::ptrdiff_t count = mp3::ReadPcm(decoder, buffer, &decoding);
    if (count < 0) {
      *error = decoding.text;
      return false;
    }
    if (count == 0) return true;
    const auto size = static_cast<std::size_t>(count);
    if (output.data_bytes + size > output.max_data_bytes) {
      *error = "write " + output.name + ": the sound is longer than a WAV file can hold";
      output.write_failed = true;
      return false;
    }
    if (!WriteAll(output, buffer.data(), size, error)) return false;
    output.data_bytes += size;
  }
}

[[nodiscard]] bool WriteWavHeader(PcmOutput& output, int sample_rate, std::string* error) {
  const auto header = mp3dec::WavHeader(sample_rate, static_cast<std::uint32_t>(output.data_bytes));
  errno = 0;
  if (!mp3dec::SeekFile(output.file, 0)) {
    *error = "seek " + output.name + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return WriteAll(output, header.data(), header.size(), error);
}

// Writes the WAV file under a temporary name beside `path`: a header, the sound, then the header
// again with the final sizes, also after a decoding failure so that the sound decoded before it
// stays playable. Renames it to `path` once it is whole; after a failure to write, removes it
// and leaves `path` as it was.
[[nodiscard]] bool DecodeToWav(mp3::Decoder& decoder, const std::string& path, std::string* error) {
  const std::string temporary = path + ".mp3dec-" + std::to_string(mp3dec::ProcessId()) + ".tmp";
  errno = 0;
  PcmOutput output{mp3dec::CreateNewFile(temporary), path, 0, mp3dec::kMaxWavDataBytes};
  if (output.file == nullptr) {
    *error = "open " + temporary + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  UseLargeBuffer(output.file);
  const int sample_rate = mp3::SampleRate(decoder);
  bool ok = WriteWavHeader(output, sample_rate, error) && CopyPcm(decoder, output, error);
  std::string finish_error;
  const bool finished = WriteWavHeader(output, sample_rate, &finish_error);
  errno = 0;
  const bool closed = std::fclose(output.file) == 0;
  if (ok && !finished) *error = finish_error;
  if (ok && finished && !closed) *error = WriteError(output);
  std::string system_text;
  if (output.write_failed || !finished || !closed) {
    std::remove(temporary.c_str());
    return false;
  }
  if (!mp3dec::RenameOver(temporary, path, &system_text)) {
    *error = "rename " + temporary + " to " + path + ": " + system_text;
    std::remove(temporary.c_str());
    return false;
  }
  return ok;
}

[[nodiscard]] bool DecodeToStandardOutput(mp3::Decoder& decoder, std::string* error) {
  mp3dec::UseBinaryMode(stdout);
  UseLargeBuffer(stdout);
  PcmOutput output{stdout, "standard output"};
  if (!CopyPcm(decoder, output, error)) return false;
  errno = 0;
  if (std::fflush(stdout) == 0) return true;
  *error = WriteError(output);
  return false;
}

[[nodiscard]] bool Decode(const std::string& in_path, const char* wav_path, std::string* error) {
  const fileio::FilePtr input = fileio::OpenForReading(in_path, error);
  if (!input) return false;
  if (wav_path != nullptr && mp3dec::SameFile(in_path, wav_path)) {
    *error = std::string("write ") + wav_path + ": it is the input file " + in_path +
             "; nothing was written";
    return false;
  }
  mp3::Error decoding;
  const mp3::DecoderPtr decoder = mp3::CreateDecoder(fileio::FileSource(*input), &decoding);
  if (!decoder) {
    *error = decoding.text;
    return false;
  }
  return wav_path != nullptr ? DecodeToWav(*decoder, wav_path, error)
                             : DecodeToStandardOutput(*decoder, error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    PrintUsage();
    return kExitUsage;
  }
  std::string error;
  if (!Decode(argv[1], argc == 3 ? argv[2] : nullptr, &error)) {
    if (error.empty() || error.back() != '\n') error += '\n';
    std::fputs(error.c_str(), stderr);
    return kExitFailure;
  }
  return kExitSuccess;
}
