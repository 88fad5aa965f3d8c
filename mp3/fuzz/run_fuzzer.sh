#!/usr/bin/env bash
# Runs the decoder's fuzz target, built with the fuzz preset, in one process.
# Usage: run_fuzzer.sh BUILD_DIR [SECONDS [--kernels=SET]]   (default 1800 s, the decoder's own
# choice of kernel set; --kernels=SSE2, AVX2, ... fuzzes with that set)
# New inputs go to BUILD_DIR/mp3/fuzz/corpus, findings to BUILD_DIR/mp3/fuzz/artifacts/.
# A finding is minimised with
#   BUILD_DIR/mp3/fuzz/mp3_fuzzer -minimize_crash=1 -runs=100000 -exact_artifact_path=OUT FILE
# and then committed under mp3/fuzz/regressions/, where every build replays it as a test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-1800}
kernels=("${@:3}")
max_len=4096
seeds=$("$here/make_corpus.sh" "$build" "$max_len")
corpus="$build/mp3/fuzz/corpus"
artifacts="$build/mp3/fuzz/artifacts"
mkdir -p "$corpus" "$artifacts"
# 4 KiB holds a few to a dozen frames, enough for the bit reservoir and the walk over the frame
# headers, and keeps the sanitized decoder at dozens of runs a second; 5 s for one input is a hang.
# The decoder's memory does not grow with its input: 64 MiB in one allocation is a bug.
# The fuzzer stops at a finding; it is started again until the time is used up, one process at
# a time, so that one run collects every kind of finding.
status=0
while ((SECONDS < seconds)); do
  started=$SECONDS
  "$build/mp3/fuzz/mp3_fuzzer" -max_len="$max_len" -timeout=5 -rss_limit_mb=1024 \
    -malloc_limit_mb=64 -dict="$here/mp3.dict" -max_total_time=$((seconds - SECONDS)) \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${kernels[@]}" "$corpus" "$seeds" ||
    status=1
  if ((status && SECONDS - started < 10)); then
    echo "run_fuzzer.sh: a finding within seconds of the start (a seed?); stopping" >&2
    break
  fi
done
exit $status
