#include "audio_output.h"

#include <algorithm>
#include <vector>

#include "device.h"

namespace audio {

struct Output {
  OutputFormat format;
  Device device;
  bool failed = false;
};

// Collects bytes into whole buffers of the output's buffer size before the device gets them.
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
  return OutputPtr(new Output{format, device});
}

namespace {

// A device that failed may hang in any further call, closing included (a sound server that
// stopped answering), so it is left open, and reachable, until the process ends.
void Abandon(const Device& device) {
  static auto* abandoned = new std::vector<Device>;  // never destroyed: it must stay reachable
  abandoned->push_back(device);
}

}  // namespace

void OutputCloser::operator()(Output* output) const {
  if (!output->failed && !output->device.ops->drain(output->device.state)) output->failed = true;
  if (output->failed) {
    Abandon(output->device);
  } else {
    output->device.ops->close(output->device.state);
  }
  delete output;
}

PlayerPtr NewPlayer(Output& output) {
  PlayerPtr player(new Player{&output, {}});
  player->pending.reserve(output.format.buffer_bytes);
  return player;
}

namespace {

bool WriteToDevice(Output& output, std::span<const std::uint8_t> bytes, std::string* error) {
  if (output.failed) return true;
  if (output.device.ops->write(output.device.state, bytes, error)) return true;
  output.failed = true;
  return false;
}

std::size_t FrameBytes(const OutputFormat& format) {
  return static_cast<std::size_t>(format.channels * format.bytes_per_sample);
}

}  // namespace

bool Write(Player& player, std::span<const std::uint8_t> bytes, std::string* error) {
  Output& output = *player.output;
  const std::size_t buffer_bytes = output.format.buffer_bytes;
  while (!bytes.empty()) {
    std::size_t take = std::min(bytes.size(), buffer_bytes - player.pending.size());
    player.pending.insert(player.pending.end(), bytes.begin(), bytes.begin() + take);
    bytes = bytes.subspan(take);
    if (player.pending.size() < buffer_bytes) break;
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
  std::string ignored;
  if (whole > 0) (void)WriteToDevice(output, std::span(player->pending).first(whole), &ignored);
  delete player;
}

}  // namespace audio
