// Test support for the mesher and the loader: chunks made from chunk fixtures, and the block
// table the app ships (read from the source tree named by VEXEL_SOURCE_DIR).
#pragma once

#include <memory>
#include <string>

#include "app/world/block_def_lib.h"
#include "app/world/chunk.h"
#include "app/world/testing/chunk_writer.h"

namespace world_testing {

std::shared_ptr<Chunk> load_fixture_chunk(const nbt::ChunkFixture& fixture, int section_min = 0,
                                          int section_max = 15);

// The repository's resources directory, with a trailing slash.
std::string resource_dir();

// The shipped "blockterra.yaml", read once.
const BlockDefLib& shipped_block_table();

}  // namespace world_testing
