#include "mp3/huffman.h"

#include <algorithm>

#include "mp3/error_texts.h"
#include "mp3/kernels/kernels.h"
#include "mp3/kernels/line_cursor.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

// Checks the side information of a spectrum, zeroes the lines of regions
// of table 0, and lists the regions to decode.
bool PlanSpectrum(const SpectrumTask& task, const ScaleFactorBands& bands,
                  huffman::SpectrumCursor* cursor, Error* error) {
  const GranuleInfo& info = *task.info;
  *cursor = huffman::SpectrumCursor{};
  cursor->lines = task.lines;
  cursor->position = task.reader->position;
  cursor->end_position = task.end_position;
  cursor->quads = &huffman::kQuadTables[info.count1table_select];
  if (info.part2_3_length == 0) {
    cursor->empty = true;
    return true;
  }
  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      *error = errors::RegionPastBands(region2_band);
      return false;
    }
    region1_start = bands.long_starts[region1_band];
    region2_start = bands.long_starts[region2_band];
  }
  const int big_end = std::min(info.big_values * 2, kGranuleLines);
  const int bounds[4] = {0, std::min(region1_start, big_end),
                         std::min(std::max(region1_start, region2_start), big_end), big_end};
  for (int region = 0; region < 3; ++region) {
    const int begin = std::min(bounds[region], bounds[region + 1]);
    const int end = bounds[region + 1];
    if (begin >= end) continue;
    const int table_number = info.table_select[region];
    const tables::HuffmanTable& table = tables::kBigValueTables[table_number];
    if (table.status == tables::HuffmanTable::kZero) {
      std::fill(task.lines + begin, task.lines + end, 0.0f);
      continue;
    }
    if (table.status == tables::HuffmanTable::kUnused) {
      *error = errors::IllegalHuffmanCode(table_number);
      return false;
    }
    cursor->regions[cursor->region_count++] = huffman::Region{
        begin, end, &table, huffman::kPairTables[static_cast<std::size_t>(table_number)]};
  }
  if (info.big_values * 2 > kGranuleLines) {
    *error = errors::BigValuesPastGranule();
    return false;
  }
  cursor->big_end = big_end;
  cursor->line = cursor->region_count > 0 ? cursor->regions[0].begin : 0;
  return true;
}

// Leaves the task's reader after the spectrum's last bit and zeroes the lines after its last
// decoded one.
void FinishSpectrum(const huffman::SpectrumCursor& cursor, const SpectrumTask& task) {
  *task.nonzero_end = 0;
  if (cursor.empty) {
    std::fill(task.lines, task.lines + kGranuleLines, 0.0f);
    return;
  }
  BitReader& reader = *task.reader;
  SkipBits(reader, static_cast<int>(cursor.position - reader.position));
  int line = cursor.line;
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > cursor.end_position && line > cursor.big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(task.lines + line, task.lines + kGranuleLines, 0.0f);
  *task.nonzero_end = line;
}

}  // namespace

bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                   const ScaleFactorBands& bands, Error* error) {
  huffman::SpectrumCursor a;
  huffman::SpectrumCursor b;
  if (!PlanSpectrum(first, bands, &a, error)) return false;
  if (second.info == nullptr) {
    b = huffman::SpectrumCursor{};
    b.empty = true;
  } else if (!PlanSpectrum(second, bands, &b, error)) {
    return false;
  }
  // Both spectra are in the same main data.
  ActiveKernels().decode_spectra(*first.reader, a, b);
  FinishSpectrum(a, first);
  if (second.info != nullptr) FinishSpectrum(b, second);
  return true;
}

}  // namespace mp3
