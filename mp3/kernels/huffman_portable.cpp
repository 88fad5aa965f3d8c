// Huffman decoding for every processor: the loops of huffman_loops.h with the compiler's own
// choice of instructions.

#include "mp3/kernels/huffman_loops.h"
#include "mp3/kernels/kernels.h"

namespace mp3 {

bool DecodeSpectraPortable(const SpectrumTask& first, const SpectrumTask& second,
                           const ScaleFactorBands& bands, Error* error) {
  return huffman::DecodeSpectraBody(first, second, bands, error);
}

}  // namespace mp3
