// mp3dec: decodes an MP3 file with our decoder, as the player does, into raw PCM on standard
// output or into a WAV file, which it never writes over its input. A regular file is replaced
// whole or not at all; a device, a FIFO or standard output is written through.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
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

// The name that stands for standard input or standard output.
constexpr char kStandardStream[] = "-";
constexpr char kStandardOutput[] = "standard output";

constexpr char kUsage[] =
    "usage: mp3dec IN.mp3 [OUT.wav]  (raw s16le stereo PCM to standard output without OUT.wav)\n";
constexpr char kHelpText[] =
    "Decodes IN.mp3 (MPEG-1 Layer III) with SoundPlayer's decoder into a WAV file OUT.wav, or\n"
    "without OUT.wav into raw PCM on standard output.\n"
    "IN.mp3 may be - for standard input; OUT.wav may be - for the WAV file on standard output.\n"
    "OUT.wav, when it is a regular file, is replaced once it is whole; a device or a FIFO is\n"
    "written through.\n"
    "\n"
    "  -h, --help  print this text and end\n"
    "  --version   print the version and end\n"
    "  --          end the options: the arguments after it are file names\n";

// Gives the run's one output (standard output or the WAV file) a large buffer, which lives to
// the process's end, after the last flush of standard output.
void UseLargeBuffer(std::FILE* file) {
  static char buffer[kOutputBufferBytes];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
}

// What the command line asks for.
struct Request {
  enum class Action { kDecode, kHelp, kVersion, kUsageError } action = Action::kDecode;
  std::string in_path;
  std::optional<std::string> out_path;  // none: raw PCM on standard output
  std::string usage_error;              // a line before the usage line, or empty
};

// Options come before "--"; "-" alone is a file name, standing for a standard stream.
Request ParseArguments(const std::vector<std::string>& arguments) {
  Request request;
  std::vector<std::string> names;
  bool options_ended = false;
  for (const std::string& argument : arguments) {
    const bool option = !options_ended && argument.size() > 1 && argument[0] == '-';
    if (!option) {
      names.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "-h" || argument == "--help") {
      request.action = Request::Action::kHelp;
      return request;
    } else if (argument == "--version") {
      request.action = Request::Action::kVersion;
    } else {
      request.action = Request::Action::kUsageError;
      request.usage_error = "mp3dec: unknown option " + argument + "\n";
      return request;
    }
  }
  if (request.action == Request::Action::kVersion) return request;
  if (names.empty() || names.size() > 2) {
    request.action = Request::Action::kUsageError;
    return request;
  }
  request.in_path = names[0];
  if (names.size() == 2) request.out_path = names[1];
  return request;
}

struct PcmOutput {
  std::FILE* file = nullptr;
  std::string name;  // as the user gave it: never a temporary file's
  std::uint64_t data_bytes = 0;
  std::uint64_t max_data_bytes = UINT64_MAX;
  bool write_failed = false;
};

std::string SystemText() { return std::strerror(errno != 0 ? errno : EIO); }

std::string WriteError(const PcmOutput& output) {
  return "write " + output.name + ": " + SystemText();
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

[[nodiscard]] bool WriteWavHeaderAt(PcmOutput& output, std::int64_t offset, int sample_rate,
                                    std::string* error) {
  const auto header = mp3dec::WavHeader(sample_rate, static_cast<std::uint32_t>(output.data_bytes));
  errno = 0;
  if (!mp3dec::SeekFile(output.file, offset)) {
    *error = "seek " + output.name + ": " + SystemText();
    return false;
  }
  return WriteAll(output, header.data(), header.size(), error);
}

// Writes the WAV file from `start` on in a disk file: a header, the sound, then the header
// again with the final sizes, also after a decoding failure so that the sound decoded before it
// stays playable. Leaves the file's position at the sound's end. A failed write or seek sets
// output.write_failed.
[[nodiscard]] bool WriteWavInPlace(mp3::Decoder& decoder, PcmOutput& output, std::int64_t start,
                                   std::string* error) {
  const int sample_rate = mp3::SampleRate(decoder);
  output.max_data_bytes = mp3dec::kMaxWavDataBytes;
  const bool ok =
      WriteWavHeaderAt(output, start, sample_rate, error) && CopyPcm(decoder, output, error);
  if (output.write_failed) return false;
  std::string finish_error;
  const bool finished =
      WriteWavHeaderAt(output, start, sample_rate, &finish_error) &&
      mp3dec::SeekFile(output.file, start + static_cast<std::int64_t>(mp3dec::kWavHeaderBytes +
                                                                      output.data_bytes));
  if (!finished) output.write_failed = true;
  if (ok && !finished) *error = finish_error.empty() ? WriteError(output) : finish_error;
  return ok && finished;
}

// Writes the WAV file under a temporary name beside `file_path` (the regular file that `path`
// names) and renames it to `file_path` once it is whole, also after a decoding failure; after a
// failure to write, removes it and leaves `file_path` as it was. Errors name `path`, as the
// user gave it.
[[nodiscard]] bool DecodeToWavFile(mp3::Decoder& decoder, const std::string& path,
                                   const std::string& file_path, std::string* error) {
  const std::string temporary =
      file_path + ".mp3dec-" + std::to_string(mp3dec::ProcessId()) + ".tmp";
  std::string system_text;
  PcmOutput output{mp3dec::CreateNewFile(temporary, &system_text), path};
  if (output.file == nullptr) {
    *error = "open " + path + ": " + system_text;
    return false;
  }
  UseLargeBuffer(output.file);
  const bool ok = WriteWavInPlace(decoder, output, 0, error);
  errno = 0;
  const bool closed = std::fclose(output.file) == 0;
  if (ok && !closed) *error = WriteError(output);
  if (output.write_failed || !closed) {
    mp3dec::RemoveFile(temporary);
    return false;
  }
  if (!mp3dec::RenameOver(temporary, file_path, &system_text)) {
    *error = "write " + path + ": " + system_text;
    mp3dec::RemoveFile(temporary);
    return false;
  }
  return ok;
}

// Writes the WAV file into `output` as it is (standard output, a device, a FIFO). Where the
// header can be written again (a disk file), it gets the final sizes at the end, as a file of
// our own does; elsewhere the header, written before the sound is known, says "to the end of
// the data" as streamed WAV does (sizes 0xFFFFFFFF). The bytes before a failure stay written.
[[nodiscard]] bool DecodeThrough(mp3::Decoder& decoder, PcmOutput& output, std::string* error) {
  std::int64_t start = 0;
  if (mp3dec::RewritablePosition(output.file, &start)) {
    return WriteWavInPlace(decoder, output, start, error);
  }
  const auto header = mp3dec::StreamedWavHeader(mp3::SampleRate(decoder));
  return WriteAll(output, header.data(), header.size(), error) && CopyPcm(decoder, output, error);
}

// Ends the writes to `output`: true when every byte reached the system.
[[nodiscard]] bool Finish(PcmOutput& output, bool close, bool ok, std::string* error) {
  errno = 0;
  const bool flushed = close ? std::fclose(output.file) == 0 : std::fflush(output.file) == 0;
  if (ok && !flushed) *error = WriteError(output);
  return ok && flushed;
}

// How the sound goes into an output: raw (CopyPcm) or as a WAV file (DecodeThrough).
using WriteSound = bool (*)(mp3::Decoder& decoder, PcmOutput& output, std::string* error);

[[nodiscard]] bool DecodeToStandardOutput(mp3::Decoder& decoder, WriteSound write_sound,
                                          std::string* error) {
  mp3dec::UseBinaryMode(stdout);
  UseLargeBuffer(stdout);
  PcmOutput output{stdout, kStandardOutput};
  const bool ok = write_sound(decoder, output, error);
  return Finish(output, false, ok, error);
}

[[nodiscard]] bool DecodeWavThrough(mp3::Decoder& decoder, const std::string& path,
                                    std::string* error) {
  std::string system_text;
  PcmOutput output{mp3dec::OpenExistingForWriting(path, &system_text), path};
  if (output.file == nullptr) {
    *error = "open " + path + ": " + system_text;
    return false;
  }
  UseLargeBuffer(output.file);
  const bool ok = DecodeThrough(decoder, output, error);
  return Finish(output, true, ok, error);
}

fileio::FilePtr OpenInput(const std::string& path, std::string* error) {
  return path == kStandardStream ? fileio::OpenStandardInput(error)
                                 : fileio::OpenForReading(path, error);
}

// Whether the output, whatever names it (a path, a link, /dev/stdout, "-", standard output by
// default), is the very file that `input` reads: writing would destroy the sound being decoded.
bool OutputIsInput(const fileio::File& input, const Request& request,
                   const mp3dec::OutputPlan& plan) {
  if (!request.out_path || *request.out_path == kStandardStream) {
    return fileio::IsStandardOutput(input);
  }
  return fileio::IsSameFile(input, plan.write_through ? *request.out_path : plan.file_path);
}

[[nodiscard]] bool Decode(const Request& request, std::string* error) {
  const fileio::FilePtr input = OpenInput(request.in_path, error);
  if (!input) return false;
  const std::string in_name =
      request.in_path == kStandardStream ? "standard input" : request.in_path;
  const bool to_standard_output = request.out_path == kStandardStream;
  const std::string out_name =
      request.out_path && !to_standard_output ? *request.out_path : kStandardOutput;
  mp3dec::OutputPlan plan;
  if (request.out_path && !to_standard_output) plan = mp3dec::PlanOutput(*request.out_path);
  if (OutputIsInput(*input, request, plan)) {
    *error = "write " + out_name + ": it is the input file " + in_name + "; nothing was written";
    return false;
  }
  mp3::Error decoding;
  const mp3::DecoderPtr decoder = mp3::CreateDecoder(fileio::FileSource(*input), &decoding);
  if (!decoder) {
    *error = decoding.text;
    return false;
  }
  if (!request.out_path) return DecodeToStandardOutput(*decoder, CopyPcm, error);
  if (to_standard_output) return DecodeToStandardOutput(*decoder, DecodeThrough, error);
  if (plan.write_through) return DecodeWavThrough(*decoder, *request.out_path, error);
  return DecodeToWavFile(*decoder, *request.out_path, plan.file_path, error);
}

}  // namespace

int main(int argc, char** argv) {
  const Request request = ParseArguments(mp3dec::CommandLineArguments(argc, argv));
  switch (request.action) {
    case Request::Action::kHelp:
      mp3dec::WriteText(stdout, std::string(kUsage) + kHelpText);
      return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    case Request::Action::kVersion:
      mp3dec::WriteText(stdout, "mp3dec " MP3DEC_VERSION "\n");
      return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    case Request::Action::kUsageError:
      mp3dec::WriteText(stderr, request.usage_error + kUsage);
      return kExitUsage;
    case Request::Action::kDecode:
      break;
  }
  std::string error;
  if (!Decode(request, &error)) {
    if (error.empty() || error.back() != '\n') error += '\n';
    mp3dec::WriteText(stderr, error);
    return kExitFailure;
  }
  return kExitSuccess;
}
