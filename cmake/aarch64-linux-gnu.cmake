# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and Debian's arm64
# libraries installed through multiarch (libasound2-dev:arm64, libgtest-dev:arm64, ...), which
# live in /usr/lib/aarch64-linux-gnu beside the host's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# CTest runs every arm64 executable under QEMU's user-mode emulator. "-L /" takes the dynamic
# loader and every library from the host's root, that is from the multiarch arm64 packages, so
# that the loader and libc come from the same glibc build (the cross toolchain's own loader in
# /usr/aarch64-linux-gnu would load the multiarch libc of another build).
find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_AARCH64};-L;/")

# Where QEMU's user mode differs from a real ARM machine, each shown by a stand-in in
# tools/qemu-standins/ (run.sh): it catches every signal itself (signal_dispositions.cpp, which
# Pacelock's soak test allows for); code runs slowly the first time, while QEMU translates it
# (exit_on_interrupt.cpp: the soak's time limit for an orderly end); and it cannot show
# AArch64's weaker memory ordering. The emulated threads run
# as host threads on x86-64, whose stronger ordering QEMU keeps, so a missing barrier between
# threads (Pacelock's workers and stop flag) would only show on a real ARM machine. The
# stand-in tools/qemu-standins/message_passing.cpp (run.sh) passes messages between two threads
# with relaxed atomics, which the AArch64 memory model lets a reader see out of order: under
# qemu-aarch64 not one of 20,971,520 was.
