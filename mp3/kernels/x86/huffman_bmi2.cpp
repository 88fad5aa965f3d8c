// Huffman decoding with BMI2's shifts (shlx, shrx), for the AVX2 set: the loops of
// huffman_loops.h inlined into the one function of this file that carries the target.

#include "mp3/kernels/huffman_loops.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {

__attribute__((target("bmi2"))) bool DecodeSpectraBmi2(const SpectrumTask& first,
                                                       const SpectrumTask& second,
                                                       const ScaleFactorBands& bands,
                                                       Error* error) {
  return huffman::DecodeSpectraBody(first, second, bands, error);
}

}  // namespace mp3
