#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs the whole test suite, each preset's
# CTest: Linux, Linux with sanitizers, Windows under Wine, 64-bit ARM Linux under qemu-aarch64
# (with the comparison of its decodes with the x86-64 build's), and last the packages, which
# need every build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
status=0
echo "== the C and C++ files as .clang-format lays them out"
bash tools/check-format.sh || status=1
echo "== the README's figures and the report's tables are bench/report-data.json's"
python3 bench/render.py --check || status=1

# What CI builds: the ci-* presets are the plain ones with warnings as errors; ci-linux is the
# bench preset (the benchmarks too, in build/bench); linux-asan and fuzz have them already. The
# fuzz preset (clang, libFuzzer) is built so that code gcc takes and clang refuses cannot land;
# its fuzzers run by hand (mp3/fuzz/run_fuzzer.sh), its regressions in the tests.
bash tools/build.sh ci-linux linux-asan ci-windows ci-linux-arm64 fuzz

# The Windows tests start Wine through cmake/wine-run.sh, which keeps one wineserver running for
# the whole run and fails each test in words when Wine cannot run programs; it ends here.
export WINEPREFIX="$PWD/build/ci-windows/wineprefix" WINEDEBUG=-all
end_wineserver() { wineserver -k 2>/dev/null; true; }
trap end_wineserver EXIT

# The native suites and the emulated ones run side by side, each pair in turn: within a suite
# the timed tests run one at a time (RUN_SERIAL), and every test starts its own sound servers,
# tmux servers, namespaces and cgroups, so the two pairs share nothing but processors, which the
# machine has for both. Each pair writes a log of its own, printed whole once both have ended.
# The package tests (label packages, ci-linux's) make their packages from all three CI builds
# (tools/package.sh), so they run last, on their own.
run_suites() {
  local result=0 preset
  for preset in "$@"; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j 2 -LE packages || result=1
  done
  return $result
}
mkdir -p build/test-logs
run_suites ci-linux linux-asan >build/test-logs/native.log 2>&1 &
native=$!
run_suites ci-windows ci-linux-arm64 >build/test-logs/emulated.log 2>&1 &
emulated=$!
wait "$native" || status=1
wait "$emulated" || status=1
cat build/test-logs/native.log build/test-logs/emulated.log

echo "== packages: the .debs and the .zip as a user meets them"
ctest --preset ci-linux -L packages -j 3 || status=1
exit $status
