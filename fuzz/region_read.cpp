// Feeds arbitrary bytes to the region file reader as a whole file and loads every chunk.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "app/world/chunk.h"
#include "app/world/region_file.h"
#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/region_writer.h"
#include "fuzz/fuzz_support.h"

// Two seeds: one with two chunks written through the writer's options, and one whose records use
// other option values plus a location word set by hand rather than by add_chunk.
VEXEL_FUZZ_SEEDS(dir) {
  nbt::ChunkFixture chunk;
  chunk.set_block(0, 0, 0, 1);
  RegionWriter good;
  good.add_chunk(0, 0, chunk.nbt());
  good.add_chunk(1, 0, chunk.nbt(), {2, {}, {}, 0});
  fuzz::write_seed(dir, "two_chunks", good.bytes());

  RegionWriter odd;
  odd.add_chunk(0, 0, chunk.nbt(), {1, {}, {}, 6});
  odd.add_chunk(2, 0, chunk.nbt(), {2, 4096, {}, 6});
  odd.set_location_word(3, 3, (200u << 8) | 4);
  fuzz::write_seed(dir, "odd_records", odd.bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs once per process: with badbit set, every later write to std::cout fails silently, so the
  // reader's messages do not flood the fuzzer's output.
  static const bool quiet = [] {
    std::cout.setstate(std::ios::badbit);  // the reader's diagnostics are expected here
    return true;
  }();
  (void)quiet;
  std::unique_ptr<RegionFile> region;
  try {
    // A rejected file ends the input here; any other exception escapes as a finding.
    region = std::make_unique<RegionFile>(std::vector<std::uint8_t>(data, data + size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (int z = 0; z < 32; ++z) {
    for (int x = 0; x < 32; ++x) {
      // x % 16 and z % 16 keep the block inside a chunk's columns (slot 17 reads column 1);
      // reading one block touches the decoded chunk data.
      if (auto chunk = region->load_chunk(x, z, 0, 15)) chunk->block_id(x % 16, 64, z % 16);
    }
  }
  return 0;
}
