#pragma once
// Where Huffman decoding stands in one granule and channel's spectrum: what the stage
// (mp3/huffman.cpp) plans from the side information and hands to the kernels' loops
// (huffman_loops.h), which move it on.

#include <cstddef>

#include "mp3/kernels/huffman_tables.h"
#include "mp3/tables/tables.h"

namespace mp3::huffman {

/// A big-value region: the lines [begin, end) that one table decodes.
struct Region {
  int begin;
  int end;
  const tables::HuffmanTable* table;
  const FastTable* fast;
};

struct SpectrumCursor {
  float* lines;
  std::size_t position;  // the bit that comes next
  std::size_t end_position;
  Region regions[3];  // those to decode, without the regions of table 0
  int region_count;
  int region;  // the region being decoded; region_count when all are
  int line;    // the line that comes next
  int big_end;
  const FastTable* quads;
  bool empty;  // a granule without part 3: all lines zero, no bit read
};

}  // namespace mp3::huffman
