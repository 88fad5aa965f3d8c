#!/usr/bin/env bash
# Makes the fuzzer's seed corpus in a build tree from the fixtures in testdata/, the regression
# inputs and the Layer III compliance streams. A file longer than
# the fuzzer's input limit is cut into pieces of that size, so that every part of it is a seed.
# Usage: make_corpus.sh BUILD_DIR [MAX_LEN]   (prints the seed directory)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
seeds="$1/mp3/fuzz/seeds"
max_len=${2:-4096}
rm -rf "$seeds"
mkdir -p "$seeds"

add_seed() {
  local name
  name=$(basename "$1")
  if [ "$(wc -c <"$1")" -le "$max_len" ]; then
    cp "$1" "$seeds/$name"
  else
    split -b "$max_len" -d -a 3 "$1" "$seeds/$name."
  fi
}

[ -d "$source_dir/testdata" ] && find "$source_dir/testdata" -type f -name '*.mp3' -print0 |
  while IFS= read -r -d '' file; do add_seed "$file"; done
find "$source_dir/mp3/fuzz/regressions" -type f ! -name '*.md' -print0 |
  while IFS= read -r -d '' file; do add_seed "$file"; done
for file in "$source_dir"/testdata/compliance/*.bit; do add_seed "$file"; done
echo "$seeds"
