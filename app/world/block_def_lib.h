// The table of 256 block definitions, by block id, read once from "blockterra.yaml": texture
// tiles, shape and lighting flags. Immutable after construction; any thread may read it.
// Texture coordinates are terrain-atlas units (16 x 16 tiles of 2048 units).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace YAML {
class Node;
}

using TexPair = std::array<std::int16_t, 2>;  // (u, v) of a tile's corner in atlas units

struct TexDirections {
  TexPair top{};
  TexPair bottom{};
  TexPair sides{};
};

struct BlockDef {
  std::string idStr;
  std::string name;
  std::string type;
  std::array<std::uint8_t, 4> color{};
  TexPair tex_coords{};
  std::optional<TexDirections> tex_direction;
  std::optional<std::vector<TexPair>> tex_data;  // when present, 1 to 16 tiles
  // How many low bits (0..4) of the data value choose the tex_data entry; 0 means all.
  std::int32_t tex_data_bits = 0;
  std::int32_t light_opacity = 0;
  float light_value = 0.0f;  // light given off, as a fraction
  std::uint8_t x_min = 0, x_max = 15, y_min = 0, y_max = 15, z_min = 0, z_max = 15;
  bool solid = false;
  bool semi_solid = false;
  bool transparent = true;
  bool translucent = false;
  bool tinted = false;
  bool tinted_up = false;
  bool cross = false;
  bool floor = false;
  bool vine = false;
  bool torch = false;
  bool pane = false;
  bool unknown = true;
  bool fluid = false;
  bool stairs = false;
  bool use_neighbor_brightness = false;
};

class BlockDefLib {
 public:
  static constexpr int kTileUnits = 2048;
  static constexpr int kTilesPerRow = 16;

  // Reads resource_dir + "blockterra.yaml". A YAML syntax error is reported on standard output
  // and leaves the defaults; a missing file or required key throws. An element that would
  // write outside the table (id, colour or tile out of range) is reported and skipped.
  explicit BlockDefLib(const std::string& resource_dir);
  static BlockDefLib from_yaml_text(const std::string& text);

  const BlockDef& def(std::uint8_t id) const { return defs[id]; }

  std::string name;
  std::array<BlockDef, 256> defs;

 private:
  BlockDefLib() = default;
  void load(const std::function<YAML::Node()>& parse);
  void prepare();
  void read_document(const YAML::Node& root);
  void force_tints();
};

// Fills a definition from one element of "blocks". Throws std::out_of_range for numbers the
// table cannot hold (the definition is then partly written).
void read_block_def(const YAML::Node& node, BlockDef& def);
