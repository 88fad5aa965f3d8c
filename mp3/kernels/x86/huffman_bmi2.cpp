// Huffman decoding with BMI2's shifts (shlx, shrx), for the AVX2 set: the loops of
// huffman_loops.h inlined into the one function of this file that carries the target.

#include "mp3/kernels/huffman_loops.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {

__attribute__((target("bmi2"))) void DecodeSpectraBmi2(const BitReader& reader,
                                                       huffman::SpectrumCursor& first,
                                                       huffman::SpectrumCursor& second) {
  huffman::DecodeBothSpectra(reader, first, second);
}

}  // namespace mp3
