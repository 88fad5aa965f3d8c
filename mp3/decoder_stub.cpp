// Placeholder until the decoder lands.
#include "decoder.h"

namespace mp3 {
// Holds no state, as CreateDecoder below makes no instance.
struct Decoder {};
void DecoderDeleter::operator()(Decoder* decoder) const { delete decoder; }
ByteSource MemorySource(MemoryBytes* memory) { return ByteSource{memory, nullptr, nullptr}; }
// Fails with the same text for any source, so callers get a null decoder and no sound.
DecoderPtr CreateDecoder(const ByteSource&, std::string* error) {
  *error = "EOF";
  return nullptr;
}
int SampleRate(const Decoder&) { return 44100; }
std::ptrdiff_t ReadPcm(Decoder&, std::span<std::uint8_t>, std::string*) { return 0; }
}  // namespace mp3
