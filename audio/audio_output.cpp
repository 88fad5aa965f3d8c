// The output's shared half: the device chosen at open (the system's, else the silent sink), the
// players' pieces, the failure kept for the close, and the close that drains or abandons.

#include "audio/audio_output.h"

#include <algorithm>
#include <vector>

#include "device.h"

namespace audio {

struct Output {
  OutputFormat format;
  Device device;
  bool failed = false;
  std::string failure;  // the error of the failure, once failed
};

// Collects bytes into whole pieces of the device's size before the device gets them.
struct Player {
  Output* output = nullptr;
  std::vector<std::uint8_t> pending;
};

OutputPtr OpenOutput(const OutputFormat& format, std::string* error) {
  Device device;
  switch (OpenSystemDevice(format, &device, error)) {
    case DeviceOpen::kFailed:
      return nullptr;
    case DeviceOpen::kNoDevice:
      device = OpenSilentSink(format);
      break;
    case DeviceOpen::kOpened:
      break;
  }
  return OutputOn(format, device);
}

OutputPtr OutputOn(const OutputFormat& format, const Device& device) {
  return OutputPtr(new Output{format, device, false, {}});
}

namespace {

// A device that failed may hang in any further call, closing included (a sound server that
// stopped answering), so it is left open, and reachable, until the process ends.
void Abandon(const Device& device) {
  static auto* abandoned = new std::vector<Device>;  // never destroyed: it must stay reachable
  abandoned->push_back(device);
}

// Releases the device once what it holds has played; false with `*error` set when the output
// failed, before or in that wait.
bool Close(Output* output, std::string* error) {
  if (!output->failed && !output->device.ops->drain(output->device.state, &output->failure)) {
    output->failed = true;
  }
  const bool failed = output->failed;
  if (failed) {
    *error = output->failure;
    Abandon(output->device);
  } else {
    output->device.ops->close(output->device.state);
  }
  delete output;
  return !failed;
}

}  // namespace

void OutputCloser::operator()(Output* output) const {
  std::string ignored;
  (void)Close(output, &ignored);
}

bool CloseOutput(OutputPtr output, std::string* error) { return Close(output.release(), error); }

PlayerPtr NewPlayer(Output& output) {
  PlayerPtr player(new Player{&output, {}});
  player->pending.reserve(output.device.piece_bytes);
  return player;
}

namespace {

bool WriteToDevice(Output& output, std::span<const std::uint8_t> bytes, std::string* error) {
  if (output.failed) return true;
  if (output.device.ops->write(output.device.state, bytes, error)) return true;
  output.failed = true;
  output.failure = *error;
  return false;
}

std::size_t FrameBytes(const OutputFormat& format) {
  return static_cast<std::size_t>(format.channels * format.bytes_per_sample);
}

}  // namespace

bool Write(Player& player, std::span<const std::uint8_t> bytes, std::string* error) {
  Output& output = *player.output;
  const std::size_t piece_bytes = output.device.piece_bytes;
  while (!bytes.empty()) {
    std::size_t take = std::min(bytes.size(), piece_bytes - player.pending.size());
    player.pending.insert(player.pending.end(), bytes.begin(), bytes.begin() + take);
    bytes = bytes.subspan(take);
    if (player.pending.size() < piece_bytes) break;
    bool written = WriteToDevice(output, player.pending, error);
    player.pending.clear();
    if (!written) return false;
  }
  return true;
}

void PlayerCloser::operator()(Player* player) const {
  Output& output = *player->output;
  std::size_t whole =
      player->pending.size() / FrameBytes(output.format) * FrameBytes(output.format);
  std::string error;  // the output keeps it as its failure, for CloseOutput
  if (whole > 0) (void)WriteToDevice(output, std::span(player->pending).first(whole), &error);
  delete player;
}

}  // namespace audio
