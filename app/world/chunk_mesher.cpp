/*
 * Meshes one chunk section at a time: fill_padding copies the section's ids into an 18-cell cube
 * with one layer from the chunks and sections around it, mark_enclosed_leaves flags leaves with no
 * open side, then each shown non-air cell goes to dispatch for its face codes and to mesh_block
 * for tile, colour and shape. Crossed plants and vines are written straight into their layer
 * arrays; cube and floor faces are queued per layer and direction and reach the arrays only when
 * flush runs. The current-cell members, chunk_ and the locked neighbours are set by mesh_chunk and
 * hold only while it runs.
 */
#include "app/world/chunk_mesher.h"

#include <algorithm>
#include <iostream>

#include "app/world/chunk.h"
#include "app/world/face_tables.h"

namespace {

constexpr int kLeavesId = 18;
constexpr int kCellUnits = 64;  // mesh units per block
// Pad codes: -2 for a neighbour chunk that is not loaded, -1 for an absent section or a cell above
// the shown range.
constexpr int kNoChunk = -2;
constexpr int kNoSection = -1;

// Face codes: which layer a visible face goes to.
enum FaceCode { kNoFace = 0, kOwnLayer = 1, kSolidCode = 2, kCrossCode = 3 };

// Texture corner t of a tile, in atlas units: t0 and t3 on the tile's top edge, inset by 4.
std::array<std::int16_t, 2> tex_corner(TexPair tile, int t) {
  const int u = tile[0], v = tile[1];
  // Both spans are 2040 units and v runs downward: tile (2048, 0) gives left 2052, right 4092, top
  // 32764, bottom 30724.
  const int left = u + 4, right = u + 2044, top = 32764 - v, bottom = 30724 - v;
  switch (t) {
    case 0:
      return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top)};
    case 1:
      return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(bottom)};
    case 2:
      return {static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom)};
    default:
      return {static_cast<std::int16_t>(right), static_cast<std::int16_t>(top)};
  }
}

Rgb times(Rgb a, Rgb b) {
  return Rgb{a.r * b.r, a.g * b.g, a.b * b.b};
}

TexPair face_tile(const BlockDef& def, TexPair current, int direction) {
  // Directions 4 and 5 are top and bottom; without per-direction tiles every face keeps the tile
  // already chosen.
  if (!def.tex_direction) return current;
  if (direction == 4) return def.tex_direction->top;
  if (direction == 5) return def.tex_direction->bottom;
  return def.tex_direction->sides;
}

}  // namespace

ChunkMesher::ChunkMesher(const BlockDefLib& blocks,
                         const std::array<MeshArrays*, kMeshLayers>& layers, int ymin, int ymax)
    : ymin_(ymin), ymax_(ymax), blocks_(blocks), layers_(layers) {
  for (int id = 0; id < 256; ++id) {
    const BlockDef& d = blocks.def(static_cast<std::uint8_t>(id));
    solid_[id] = d.solid;
    // Only these take the buried-cube shortcut in mesh_chunk; a block with its own shape or a
    // see-through surface is always classified face by face.
    plain_cube_[id] = d.solid && !d.unknown && !d.translucent && d.y_max >= 15 && !d.cross &&
                      !d.floor && !d.vine && !d.torch && !d.pane;
  }
}

std::array<std::int32_t, 3> ChunkMesher::mesh_cell() const {
  // Window column 2 with x_ 5 gives mesh x 37; y 70 with ymin 64 gives mesh y 6.
  return {16 * cx_ + x_, y_ - ymin_, 16 * cz_ + z_};
}

void ChunkMesher::fill_padding(const std::uint8_t* blocks) {
  // Edge and corner slots of the 18-cell cube are never written below, so they stay -1 and read as
  // open.
  pad_ids_.fill(kNoSection);
  pad_enclosed_.fill(0);
  for (int ly = 0; ly < 16; ++ly)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) pad_ids_[pad_index(x, ly, z)] = blocks[x + z * 16 + ly * 256];
  // The same section of the four chunks next door; -2 where a chunk is missing.
  auto side = [this](int s, int i) -> std::int16_t {
    if (!neighbours_[s]) return kNoChunk;
    const std::uint8_t* other = neighbour_blocks_[s];
    return other ? other[i] : kNoSection;
  };
  for (int ly = 0; ly < 16; ++ly) {
    for (int t = 0; t < 16; ++t) {
      // The +X pad holds the neighbour's x = 0 face and the -X pad its x = 15 face; likewise z = 0
      // and z = 15 for the z sides.
      pad_ids_[pad_index(16, ly, t)] = side(Chunk::kPlusX, t * 16 + ly * 256);
      pad_ids_[pad_index(-1, ly, t)] = side(Chunk::kMinusX, 15 + t * 16 + ly * 256);
      pad_ids_[pad_index(t, ly, 16)] = side(Chunk::kPlusZ, t + ly * 256);
      pad_ids_[pad_index(t, ly, -1)] = side(Chunk::kMinusZ, t + 15 * 16 + ly * 256);
    }
  }
  // The sections above and below; none past the world's top and bottom.
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      // Only the touching layer is copied: row 0 of the section above, row 15 of the one below.
      if (above_blocks_) pad_ids_[pad_index(x, 16, z)] = above_blocks_[x + z * 16];
      if (below_blocks_) pad_ids_[pad_index(x, -1, z)] = below_blocks_[x + z * 16 + 15 * 256];
    }
  }
  // Above the shown range counts as open, so the cut through a creation is closed.
  for (int ly = std::max(0, ymax_ + 1 - section_ * 16); ly <= 16; ++ly)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) pad_ids_[pad_index(x, ly, z)] = kNoSection;
}

ChunkMesher::Neighbour ChunkMesher::neighbour(int index, int direction) const {
  static constexpr int kPadStep[6] = {1, -1, kPadSide, -kPadSide, kPadPlane, -kPadPlane};
  // Index bits give x in 0..3, z in 4..7 and y from 8 up, matching the chunk's cell layout;
  // directions are +x, -x, +z, -z, +y, -y.
  const int j = pad_index(index & 15, index >> 8, (index >> 4) & 15) + kPadStep[direction];
  const int id = pad_ids_[j];
  // Pad codes are never solid; an enclosed leaves cell counts as solid, so faces against it are
  // hidden.
  return {id, id >= 0 && (solid_[id] || pad_enclosed_[j])};
}

void ChunkMesher::mark_enclosed_leaves(const std::uint8_t* blocks) {
  enclosed_.reset();
  for (int i = 0; i < Chunk::kSectionCells; ++i) {
    if (blocks[i] != kLeavesId) continue;
    const int y = section_ * 16 + (i >> 8);
    if (y < ymin_ || y > ymax_ + 1) continue;
    bool open = false;
    for (int d = 0; d < 5 && !open; ++d) {  // every side but the one below
      const Neighbour n = neighbour(i, d);
      // A leaves neighbour never opens a side, enclosed or not.
      open = n.id != kLeavesId && !n.solid;
    }
    if (!open) {
      enclosed_[i] = true;
      // Mirrored into the padded grid so neighbour() treats this cell as solid for the cells
      // beside it.
      pad_enclosed_[pad_index(i & 15, i >> 8, (i >> 4) & 15)] = 1;
    }
  }
}

void ChunkMesher::mesh_chunk(const Chunk& chunk, int cx, int cz, bool border) {
  chunk_ = &chunk;
  cx_ = cx;
  cz_ = cz;
  // Holding the locks keeps the neighbour chunks alive until the pass ends.
  for (int side = 0; side < 4; ++side) neighbours_[side] = chunk.neighbours[side].lock();
  // A border pass neither rebuilds the shading neighbourhood nor samples it in mesh_block.
  if (!border) near_.reset(chunk);
  // Every section the loader keeps, including a partly shown top one.
  const int first = ymin_ / 16 < 0 ? 0 : ymin_ / 16;
  // ymin 0 and ymax 70 give sections 0 through 4.
  const int last = ymax_ / 16 > 15 ? 15 : ymax_ / 16;
  for (int s = first; s <= last; ++s) {
    const std::uint8_t* blocks = chunk.section_blocks(s);
    if (!blocks) continue;
    section_ = s;
    above_blocks_ = s < 15 ? chunk.section_blocks(s + 1) : nullptr;
    below_blocks_ = s > 0 ? chunk.section_blocks(s - 1) : nullptr;
    for (int side = 0; side < 4; ++side)
      neighbour_blocks_[side] = neighbours_[side] ? neighbours_[side]->section_blocks(s) : nullptr;
    fill_padding(blocks);
    mark_enclosed_leaves(blocks);
    for (int i = 0; i < Chunk::kSectionCells; ++i) {
      const int id = blocks[i];
      if (id == 0) continue;
      index_ = i;
      x_ = i & 15;
      z_ = (i >> 4) & 15;
      local_y_ = i >> 8;
      y_ = s * 16 + local_y_;
      if (y_ < ymin_ || y_ > ymax_) continue;
      // Most of a world is solid cubes buried in solid cubes: no face can show.
      if (!border && plain_cube_[id]) {
        const int p = pad_index(x_, local_y_, z_);
        auto solid_at = [this](int j) { return pad_ids_[j] >= 0 && solid_[pad_ids_[j]]; };
        // Reads solid_ only: a pad code or an enclosed leaves neighbour fails the test, and the
        // cell goes on to dispatch.
        if (solid_at(p + 1) && solid_at(p - 1) && solid_at(p + kPadSide) &&
            solid_at(p - kPadSide) && solid_at(p + kPadPlane) && solid_at(p - kPadPlane))
          continue;
      }
      dispatch(blocks, blocks_.def(static_cast<std::uint8_t>(id)), border);
    }
  }
  chunk_ = nullptr;
  // Drops the neighbour locks and pointers so no chunk is held past this call.
  neighbours_ = {};
  neighbour_blocks_ = {};
}

void ChunkMesher::dispatch(const std::uint8_t* blocks, const BlockDef& def, bool border) {
  if (def.torch || def.pane || def.unknown) return;
  std::array<int, 6> codes{};
  layer_ = kLayerSolid;
  // An enclosed leaves cell stays in the solid layer even when its block is translucent or
  // semi-solid.
  if (!enclosed_[index_]) {
    if (def.translucent)
      layer_ = kLayerTranslucent;
    else if (def.semi_solid)
      layer_ = kLayerAlphaTest;
  }
  if (def.cross) {
    // Crossed plants, floors and vines never face a missing chunk here, so border passes skip
    // them.
    if (border) return;
    layer_ = kLayerCross;
    mesh_block(blocks, def, codes, border);
    return;
  }
  if (def.floor || def.vine) {
    if (!border) mesh_block(blocks, def, codes, border);
    return;
  }

  bool any = false;
  std::array<Neighbour, 6> near;
  for (int d = 0; d < 6; ++d) near[d] = neighbour(index_, d);
  for (int d = 0; d < 6; ++d) {
    const Neighbour n = near[d];
    int code = kNoFace;
    // A border pass draws only faces towards a missing chunk; a normal pass leaves those faces as
    // kNoFace, since -2 matches no branch below.
    if (border) {
      code = n.id == kNoChunk ? kOwnLayer : kNoFace;
    } else if (n.id == 0 || n.id == kNoSection) {
      code = kOwnLayer;
    } else if (n.id != kNoChunk && n.solid && !(d == 4 && def.y_max < 15)) {
      code = kNoFace;  // a solid neighbour is always known, and hides the face
    } else if (n.id != kNoChunk) {
      const BlockDef& other = blocks_.def(static_cast<std::uint8_t>(n.id));
      const bool same_fluid = def.fluid && other.fluid && def.name == other.name;
      if (d == 4 && def.y_max < 15 && !same_fluid) {
        code = kOwnLayer;
      } else if (def.translucent || (!other.unknown && n.solid) || (d == 4 && other.floor)) {
        code = kNoFace;
      } else if (n.id == kLeavesId && def.name == "Leaves" && !enclosed_[index_]) {
        // Between two leaves the shared face is drawn once, from the cell on the -x, -z or -y
        // side, as kCrossCode, which mesh_block sends to layer 1 (cross).
        code = (d == 0 || d == 2 || d == 4) ? kCrossCode : kNoFace;
      } else {
        code = kOwnLayer;
      }
    }
    codes[d] = code;
    // Only kOwnLayer faces count, so a leaves cell whose only faces are kCrossCode is not meshed
    // at all.
    any = any || code == kOwnLayer;
  }
  if (any) mesh_block(blocks, def, codes, border);
}

void ChunkMesher::mesh_block(const std::uint8_t* blocks, const BlockDef& def,
                             const std::array<int, 6>& codes, bool border) {
  tile_ = def.tex_coords;
  // The data value picks the tile for plants too (sapling kinds), so do it first. An empty
  // list has no entry 0 to fall back on: the block keeps its own tile.
  if (def.tex_data && !def.tex_data->empty()) {
    unsigned value = static_cast<unsigned>(chunk_->data(section_, index_));
    // With 2 data bits, value 6 is masked to 2 and picks entry 2, or entry 0 when the list is
    // shorter.
    if (def.tex_data_bits != 0) value &= (1u << def.tex_data_bits) - 1u;
    const std::vector<TexPair>& list = *def.tex_data;
    tile_ = value < list.size() ? list[value] : list[0];
  }
  if (def.cross) {
    // The light table is indexed first by sky level, then by block level, both read at the cell
    // itself.
    Rgb c = light_table()[chunk_->light(x_, y_, z_, true)][chunk_->light(x_, y_, z_, false)];
    if (def.tinted) c = Rgb{0, c.g, 0};
    emit_cross(c);
    return;
  }
  Rgb base{1, 1, 1};
  if (!border) cache_.sample(near_, x_, y_, z_, def, blocks_);
  if (def.vine)
    base = light_table()[chunk_->light(x_, y_, z_, true)][chunk_->light(x_, y_, z_, false)];
  // Tinted blocks keep only the green channel of the base.
  if (def.tinted) base.r = base.b = 0;

  if (border && def.semi_solid) return;
  const std::array<std::int32_t, 3> p = mesh_cell();
  if (def.floor) {
    const TexPair tile = def.tex_direction ? def.tex_direction->top : tile_;
    const Rgb source = def.tinted_up ? kTintColour : base;
    // Recorded as the top face of the cell below, so the quad lies at the bottom of the floor
    // block's own cell.
    add_record(layer_, 4, p[0], p[1] - 1, p[2], tile, face_colours(4, source, false, cache_));
    return;
  }
  if (def.vine) {
    emit_vine(blocks, def, base);
    return;
  }
  for (int d = 0; d < 6; ++d) {
    if (codes[d] == kNoFace) continue;
    // kCrossCode 3 minus kSolidCode 2 gives layer 1.
    const int layer = codes[d] == kOwnLayer ? layer_ : codes[d] - kSolidCode;
    const Rgb source = (d == 4 && def.tinted_up) ? kTintColour : base;
    add_record(layer, d, p[0], p[1], p[2], face_tile(def, tile_, d),
               face_colours(d, source, border, cache_));
  }
}

void ChunkMesher::add_record(int layer, int direction, std::int32_t x, std::int32_t y,
                             std::int32_t z, TexPair tile, const std::array<Rgb, 4>& colours) {
  // Colours are converted at record time and kept by texture corner.
  records_[layer][direction].push_back(
      FaceRecord{x,
                 y,
                 z,
                 tile,
                 {to_mesh_colour(colours[0]), to_mesh_colour(colours[1]),
                  to_mesh_colour(colours[2]), to_mesh_colour(colours[3])}});
}

void ChunkMesher::emit_cross(Rgb colour) {
  // Full-size corners of the cell, in the order the two crossed quads use them.
  static constexpr int kCorners[8][3] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0},
                                         {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
  // The first quad runs across the cell from x, z corner (0, 0) to (1, 1), the second from (0, 1)
  // to (1, 0); the vertices go into the layer at once, outside the direction groups that flush
  // records.
  static constexpr int kVertexCorner[12] = {0, 6, 3, 0, 5, 6, 4, 2, 7, 4, 1, 2};
  static constexpr int kVertexTex[12] = {0, 2, 1, 0, 3, 2, 0, 2, 1, 0, 3, 2};
  const std::array<std::int32_t, 3> p = mesh_cell();
  MeshArrays& out = *layers_[kLayerCross];
  for (int i = 0; i < 12; ++i) {
    const int* k = kCorners[kVertexCorner[i]];
    const auto t = tex_corner(tile_, kVertexTex[i]);
    out.add(static_cast<std::int16_t>(kCellUnits * (p[0] + k[0])),
            static_cast<std::int16_t>(kCellUnits * (p[1] + k[1])),
            static_cast<std::int16_t>(kCellUnits * (p[2] + k[2])), t[0], t[1], colour);
  }
}

void ChunkMesher::emit_vine(const std::uint8_t* blocks, const BlockDef& def, Rgb base) {
  const int w = chunk_->data(section_, index_);
  // Data bits 1, 2, 4 and 8 turn on directions 3, 1, 2 and 0, so 5 gives directions 3 and 2; a
  // data value of 0, or a solid block above, adds the top face.
  bool top = w == 0;
  if (!top) {
    const Neighbour above = neighbour(index_, 4);
    top = above.id > 0 && blocks_.def(static_cast<std::uint8_t>(above.id)).solid;
  }
  std::array<bool, 6> drawn{};
  drawn[3] = w & 1;
  drawn[1] = w & 2;
  drawn[2] = w & 4;
  drawn[0] = w & 8;
  drawn[4] = top;

  const std::array<std::int32_t, 3> p = mesh_cell();
  // With a top face the box is y_max / 15 cells high in integer division, one cell for y_max 15.
  const int e = top ? def.y_max / 15 : 1;
  const int lo[3] = {kCellUnits * p[0] + 1, kCellUnits * p[1] + 1, kCellUnits * p[2] + 1};
  // The box is inset by one unit on each side of the cell, so the vine quads sit just inside it.
  const int hi[3] = {kCellUnits * p[0] + 63, kCellUnits * (p[1] + e) - 1, kCellUnits * p[2] + 63};
  MeshArrays& out = *layers_[kLayerAlphaTest];
  static constexpr int kOrder[6] = {3, 0, 1, 2, 5, 4};
  for (int d : kOrder) {
    if (!drawn[d]) continue;
    TexPair tile = tile_;
    if (def.tex_direction) {
      tile = d == 4   ? def.tex_direction->top
             : d == 5 ? def.tex_direction->bottom
                      : def.tex_direction->sides;
    }
    const Rgb source = (d == 4 && def.tinted_up) ? kTintColour : base;
    // One colour for all six vertices of a face: the direction's factor times the base.
    const Rgb colour = times(face_factor(d), source);
    for (int i = 0; i < 6; ++i) {
      const int* c = kCellCorners[kFaceCorners[d][i]];
      const auto t = tex_corner(tile, kFaceTexCorners[d][i]);
      out.add(static_cast<std::int16_t>(c[0] ? hi[0] : lo[0]),
              static_cast<std::int16_t>(c[1] ? hi[1] : lo[1]),
              static_cast<std::int16_t>(c[2] ? hi[2] : lo[2]), t[0], t[1], colour);
    }
  }
}

void ChunkMesher::flush() {
  for (int layer = 0; layer < kMeshLayers; ++layer) {
    MeshArrays& out = *layers_[layer];
    for (int d = 0; d < 6; ++d) {
      std::vector<FaceRecord>& list = records_[layer][d];
      const std::int32_t start = out.size();
      out.reserve_more(list.size() * 6);
      // The six vertices of a face of this direction, relative to its cell's corner.
      MeshVertex corner[6];
      int tex[6];
      for (int i = 0; i < 6; ++i) {
        const int* c = kCellCorners[kFaceCorners[d][i]];
        corner[i] = MeshVertex{static_cast<std::int16_t>(kCellUnits * c[0]),
                               static_cast<std::int16_t>(kCellUnits * c[1]),
                               static_cast<std::int16_t>(kCellUnits * c[2]),
                               0,
                               0,
                               0};
        tex[i] = kFaceTexCorners[d][i];
      }
      for (const FaceRecord& r : list) {
        // Mesh cell 37 starts at 2368 units; corner offsets add 0 or 64.
        const int bx = kCellUnits * r.x, by = kCellUnits * r.y, bz = kCellUnits * r.z;
        std::array<std::int16_t, 2> tc[4];
        for (int t = 0; t < 4; ++t) tc[t] = tex_corner(r.tile, t);
        for (int i = 0; i < 6; ++i) {
          const int t = tex[i];
          // The colour is picked by texture corner, the order FaceRecord keeps them in.
          out.add(MeshVertex{static_cast<std::int16_t>(bx + corner[i].x),
                             static_cast<std::int16_t>(by + corner[i].y),
                             static_cast<std::int16_t>(bz + corner[i].z), 0, tc[t][0], tc[t][1]},
                  r.colours[t]);
        }
      }
      out.group_start[d] = start;
      // A later flush overwrites these with only the groups it writes itself.
      out.group_count[d] = out.size() - start;
      // Swapping with an empty vector frees the storage, which clear() would keep.
      std::vector<FaceRecord>().swap(list);
    }
  }
}

std::uint64_t ChunkMesher::triangle_count() const {
  std::uint64_t n = 0;
  for (int layer = 0; layer < kMeshLayers; ++layer) {
    // Written vertices divided by three, plus two triangles per pending face.
    n += static_cast<std::uint64_t>(layers_[layer]->size()) / 3;
    for (const auto& list : records_[layer]) n += 2 * list.size();
  }
  return n;
}

void ChunkMesher::report() const {
  static const char* const kNames[kMeshLayers] = {"solid", "cross", "translucent", "alpha_test"};
  for (int layer = 0; layer < kMeshLayers; ++layer)
    std::cout << "Size " << kNames[layer] << ": " << layers_[layer]->size() / 3 << "\n";
  std::cout << "Total num triangles: " << triangle_count() << "\n";
}
