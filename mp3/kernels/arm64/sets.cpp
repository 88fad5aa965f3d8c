// The kernel sets of AArch64, where NEON is always there.

#include "mp3/kernels/kernels.h"

namespace mp3 {

extern const KernelSet kNeonKernels;

std::span<const KernelSet* const> AvailableKernelSets() {
  static const KernelSet* const all[] = {&kPortableKernels, &kNeonKernels};
  return all;
}

}  // namespace mp3
