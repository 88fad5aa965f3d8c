// Huffman decoding for every processor: the loops of huffman_loops.h with the compiler's own
// choice of instructions.

#include "mp3/kernels/huffman_loops.h"
#include "mp3/kernels/kernels.h"

namespace mp3 {

void DecodeSpectraPortable(const BitReader& reader, huffman::SpectrumCursor& first,
                           huffman::SpectrumCursor& second) {
  huffman::DecodeBothSpectra(reader, first, second);
}

}  // namespace mp3
