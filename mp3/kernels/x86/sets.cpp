// The kernel sets of x86-64: SSE2 is always there; AVX2 with FMA and BMI2 where the processor
// and system run them.

#include "mp3/kernels/kernels.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {

std::span<const KernelSet* const> AvailableKernelSets() {
  static const KernelSet avx2 = Avx2Kernels(kSse2Kernels);
  static const KernelSet* const all[] = {&kPortableKernels, &kSse2Kernels, &avx2};
  static const std::span<const KernelSet* const> available(all, CpuHasAvx2FmaBmi2() ? 3 : 2);
  return available;
}

}  // namespace mp3
