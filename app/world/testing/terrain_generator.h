// Test and benchmark support: deterministic natural-looking terrain chunks about 64 high
// (bedrock, stone with ores, dirt, grass, tall grass, sky light fading below the surface, a
// few lit caves), optionally with water in the hollows, sand shores and trees with leaves.
#pragma once

#include <random>

#include "app/world/testing/chunk_writer.h"

namespace world_testing {

struct TerrainFeatures {
  bool water_and_trees = false;
};

// The chunk at region position (cx, cz); rng advances with every cell, so chunks made in a
// fixed order from one seed repeat exactly.
nbt::ChunkFixture terrain_chunk(int cx, int cz, std::mt19937& rng,
                                const TerrainFeatures& features = {});

}  // namespace world_testing
