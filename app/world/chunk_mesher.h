// Turns the chunks of a world window into triangles in 1/64-block fixed point: for every
// non-air cell, which faces can be seen, which shape, tile and layer the block takes, and the
// light-shaded corner colours. Cube faces wait as records per layer and direction until
// flush() writes them, so each layer holds its cube faces in six contiguous direction groups.
// Runs on one thread (the loader's worker); writes only into the layer arrays it was given.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/world/block_def_lib.h"
#include "app/world/block_lighting.h"
#include "app/world/mesh_arrays.h"

class Chunk;

class ChunkMesher {
 public:
  // Cells with ymin <= y <= ymax are meshed; layers point at the four layer arrays (solid,
  // cross, translucent, alpha_test), which must outlive the mesher.
  ChunkMesher(const BlockDefLib& blocks, const std::array<MeshArrays*, kMeshLayers>& layers,
              int ymin, int ymax);

  // Meshes the chunk at window column (cx, cz): the whole of it, or with border set only the
  // faces towards a missing neighbour chunk.
  void mesh_chunk(const Chunk& chunk, int cx, int cz, bool border);
  // Writes the pending cube faces into the layers by direction and records the groups.
  void flush();
  // Triangles written so far plus those pending.
  std::uint64_t triangle_count() const;
  // The layer sizes and the total, on standard output.
  void report() const;

 private:
  struct FaceRecord {
    std::int32_t x, y, z;  // mesh cell
    TexPair tile;
    std::array<MeshColour, 4> colours;  // by texture corner, as stored
  };
  struct Neighbour {
    int id;  // -1 absent section (air), -2 absent chunk
    bool solid;
  };

  // The section's ids with a border of one cell from the chunks and sections around it (-1
  // absent section or above the shown range, -2 absent chunk), so every neighbour is one read.
  static constexpr int kPadSide = 18, kPadPlane = 18 * 18;
  static int pad_index(int x, int ly, int z) {
    return (ly + 1) * kPadPlane + (z + 1) * kPadSide + (x + 1);
  }
  void fill_padding(const std::uint8_t* blocks);
  Neighbour neighbour(int index, int direction) const;
  void mark_enclosed_leaves(const std::uint8_t* blocks);
  void dispatch(const std::uint8_t* blocks, const BlockDef& def, bool border);
  void mesh_block(const std::uint8_t* blocks, const BlockDef& def, const std::array<int, 6>& codes,
                  bool border);
  void emit_cross(Rgb colour);
  void emit_vine(const std::uint8_t* blocks, const BlockDef& def, Rgb base);
  void add_record(int layer, int direction, std::int32_t x, std::int32_t y, std::int32_t z,
                  TexPair tile, const std::array<Rgb, 4>& colours);
  std::array<std::int32_t, 3> mesh_cell() const;

  // Current cell.
  int index_ = 0, x_ = 0, y_ = 0, z_ = 0, local_y_ = 0, section_ = 0;
  int cx_ = 0, cz_ = 0;
  int ymin_, ymax_;
  const BlockDefLib& blocks_;
  // Per id, copied out of the table for the inner loops: solid, and a full solid cube whose
  // faces all hide behind solid neighbours.
  std::array<bool, 256> solid_{};
  std::array<bool, 256> plain_cube_{};
  NeighbourhoodCache cache_;
  const Chunk* chunk_ = nullptr;
  ChunkNeighbourhood near_;                                 // of chunk_, for corner shading
  std::array<std::shared_ptr<const Chunk>, 4> neighbours_;  // locked links, by side
  std::array<const std::uint8_t*, 4> neighbour_blocks_{};   // the same section next door
  const std::uint8_t* above_blocks_ = nullptr;              // the sections above and below
  const std::uint8_t* below_blocks_ = nullptr;
  std::array<MeshArrays*, kMeshLayers> layers_;
  std::array<std::array<std::vector<FaceRecord>, 6>, kMeshLayers> records_;
  TexPair tile_{};
  int layer_ = 0;
  std::bitset<4096> enclosed_;
  std::array<std::int16_t, 18 * 18 * 18> pad_ids_{};
  std::array<std::uint8_t, 18 * 18 * 18> pad_enclosed_{};  // the enclosed set, padded
};
