// Starts, prints one line and ends: whether a program can start at all under an address-space
// limit. Natively it starts under `ulimit -v 2600`; qemu-aarch64, which reserves its code buffer
// and the guest's stack first, fails to start it under `ulimit -v 2600` (SIGSEGV), 60000 ("allocate
// 134217728 bytes for jit buffer") and 200000 ("mmap stack"). run.sh shows it.
#include <cstdio>

int main() { std::puts("started"); }
