// SoundPlayer: plays "renderSound.mp3" from the working directory once through the default
// audio output. Prints nothing on success; a failed step ends the tool with one time-stamped
// line on standard error and status 1; a console interrupt ends it at once with status 2.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_output.h"
#include "console/fatal_log.h"
#include "console/interrupt.h"
#include "fileio/file_reader.h"
#include "mp3/decoder.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 2;

constexpr char kSoundFile[] = "renderSound.mp3";
constexpr std::size_t kCopyBufferBytes = 32768;

// Player, output, decoder and file are released in the reverse order of their acquisition, after
// a successful copy and after a failed one alike. After a successful copy the output's close says
// whether the sound was played to its end: a device that failed on the last of it, or while it
// played, is the play's failure.
std::optional<std::string> run() {
  std::string error;
  fileio::FilePtr file = fileio::OpenForReading(kSoundFile, &error);
  if (!file) return error;
  mp3::ByteSource source = fileio::FileSource(*file);
  mp3::Error decoding;
  mp3::DecoderPtr decoder = mp3::CreateDecoder(source, &decoding);
  if (!decoder) return decoding.text;
  audio::OutputFormat format;
  format.sample_rate = mp3::SampleRate(*decoder);
  format.channels = 2;
  format.bytes_per_sample = 2;
  format.buffer_bytes = 8192;
  audio::OutputPtr output = audio::OpenOutput(format, &error);
  if (!output) return error;
  audio::PlayerPtr player = audio::NewPlayer(*output);

  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  for (;;) {
    std::ptrdiff_t count = mp3::ReadPcm(*decoder, buffer, &decoding);
    if (count < 0) return decoding.text;
    if (count == 0) break;
    if (!audio::Write(*player, std::span(buffer).first(static_cast<std::size_t>(count)), &error)) {
      return error;
    }
  }
  player.reset();  // hands the last of the sound to the output
  if (!audio::CloseOutput(std::move(output), &error)) return error;
  return std::nullopt;
}

}  // namespace

int main() {
  console::EndOnInterrupt(kExitInterrupted);
  std::optional<std::string> error = run();
  // The outcome is decided: an interrupt from here on ends the tool with it, so that the status
  // never contradicts a fatal line that is written or being written.
  const int status = error ? kExitFailure : kExitSuccess;
  console::EndOnInterrupt(status);
  if (error) console::LogFatal(*error);
  return status;
}
