/*
 * Builds the 256-entry block table from YAML. load resets every entry through prepare, parses with
 * the given function, then read_document walks the "blocks" list, filling a copy of each slot
 * through read_block_def and keeping the copy only when no range check threw. read_block_def reads
 * the fixed keys and tiles, applies the type word's flags, then the name rules, so a name rule's
 * value wins over the type's. force_tints runs last, even after a syntax error.
 */
#include "app/world/block_def_lib.h"

#include <yaml-cpp/yaml.h>

#include <iostream>
#include <stdexcept>

namespace {

// A cell's data value has 4 bits: more bits or tiles than that can never be chosen.
constexpr int kDataBits = 4;
// 1 << 4 gives 16 tiles, one for each value four bits can hold.
constexpr std::size_t kMaxTexData = std::size_t{1} << kDataBits;

// Turns a [column, row] pair into atlas units, so [3, 1] becomes (6144, 2048). Entries past the
// second are ignored.
TexPair read_tile(const YAML::Node& pair) {
  if (!pair.IsSequence() || pair.size() < 2) {
    throw std::out_of_range("a tile needs a column and a row");
  }
  TexPair out{};
  for (std::size_t i = 0; i < 2; ++i) {
    const int n = pair[i].as<int>();
    if (n < 0 || n >= BlockDefLib::kTilesPerRow) {
      throw std::out_of_range("tile number " + std::to_string(n) + " is outside 0..15");
    }
    // At most 15 * 2048 = 30720, which fits in int16_t.
    out[i] = static_cast<std::int16_t>(n * BlockDefLib::kTileUnits);
  }
  return out;
}

// Only sets flags, never clears them, and an unknown word changes nothing. A TORCH's light also
// depends on idStr.
void apply_type_word(BlockDef& d) {
  const std::string& t = d.type;
  if (t == "WATER") {
    d.translucent = true;
    d.light_opacity = 3;
    d.y_max = 13;
    d.fluid = true;
  } else if (t == "DECORATION_CROSS") {
    d.cross = true;
  } else if (t == "SEMISOLID" || t == "GLASS") {
    d.semi_solid = true;
  } else if (t == "SOLID_PANE") {
    d.pane = true;
  } else if (t == "FLOOR") {
    d.floor = true;
  } else if (t == "SNOW") {
    d.floor = true;
    d.light_opacity = 0;
  } else if (t == "VINE") {
    d.vine = true;
    d.tinted = true;
  } else if (t == "STEM") {
    d.tinted = true;
  } else if (t == "TORCH") {
    d.torch = true;
    if (d.idStr == "TORCH") d.light_value = 0.9375f;
    if (d.idStr == "REDSTONE_TORCH_ON") d.light_value = 0.5f;
  } else if (t == "HALFHEIGHT") {
    d.light_opacity = 15;
    d.y_max = 7;
    d.use_neighbor_brightness = true;
  } else if (t == "STAIRS") {
    d.light_opacity = 15;
    d.stairs = true;
    d.use_neighbor_brightness = true;
  } else if (t == "PORTAL") {
    d.light_value = 0.75f;
    d.transparent = true;
  } else if (t == "END_PORTAL") {
    d.light_value = 0.125f;
    d.transparent = true;
  } else if (t == "DRAGON_EGG") {
    d.light_value = 0.125f;
  }
}

// Only the first matching branch applies. Farmland is the one rule that clears solid.
void apply_name_rules(BlockDef& d) {
  const std::string& n = d.name;
  const std::string& id = d.idStr;
  if (n == "Fire") {
    d.light_value = 1.0f;
    d.transparent = true;
  } else if (n == "Lava") {
    d.light_opacity = 15;
    d.light_value = 1.0f;
    d.fluid = true;
  } else if (n == "Leaves" || n == "Web") {
    d.light_opacity = 1;
  } else if (n == "Table") {
    d.light_opacity = 0;
  } else if (n == "Farmland") {
    d.solid = false;
    d.light_opacity = 15;
    d.y_max = 14;
    d.use_neighbor_brightness = true;
  } else if (id == "BROWN_MUSHROOM") {
    d.light_value = 0.125f;
  } else if (id == "BURNING_FURNACE") {
    d.light_value = 0.875f;
  } else if (id == "GLOWING_REDSTONE_ORE") {
    d.light_value = 0.625f;
  } else if (n == "Glowstone" || id == "JACK_O_LANTERN") {
    d.light_value = 1.0f;
  } else if (id == "REDSTONE_REPEATER_ON") {
    d.light_value = 0.625f;
  } else if (id == "BREWING_STAND") {
    d.light_value = 0.125f;
  }
}

}  // namespace

void read_block_def(const YAML::Node& node, BlockDef& d) {
  // BlockDef defaults transparent to true, so every read block starts opaque until a type or name
  // rule says otherwise.
  d.unknown = false;
  d.transparent = false;
  d.idStr = node["idStr"].as<std::string>();
  d.name = node["name"].as<std::string>();

  const std::vector<int> colours = node["mapcolor"].as<std::vector<int>>();
  // Colours past the fourth are ignored, and with fewer than four the remaining entries keep their
  // previous values.
  for (std::size_t i = 0; i < colours.size() && i < d.color.size(); ++i) {
    const int c = colours[i];
    if (c < 0 || c > 255)
      throw std::out_of_range("map colour " + std::to_string(c) + " is outside 0..255");
    d.color[i] = static_cast<std::uint8_t>(c);
  }
  d.tex_coords = read_tile(node["tex"]);

  // With no "type" key the block is NORMAL: solid and fully opaque (15).
  if (const YAML::Node type = node["type"]) {
    d.type = type.as<std::string>();
    apply_type_word(d);
  } else {
    d.type = "NORMAL";
    d.solid = true;
    d.light_opacity = 15;
  }

  if (const YAML::Node dirs = node["tex_direction"]) {
    // Each face defaults to the main tile; only the faces listed are replaced.
    TexDirections t{d.tex_coords, d.tex_coords, d.tex_coords};
    if (dirs["TOP"]) t.top = read_tile(dirs["TOP"]);
    if (dirs["BOTTOM"]) t.bottom = read_tile(dirs["BOTTOM"]);
    if (dirs["SIDES"]) t.sides = read_tile(dirs["SIDES"]);
    d.tex_direction = t;
  }
  if (const YAML::Node tiles = node["tex_data"]) {
    // The mesher falls back to entry 0 for data values past the list, so there must be one.
    if (!tiles.IsSequence() || tiles.size() == 0 || tiles.size() > kMaxTexData) {
      throw std::out_of_range("tex_data needs 1 to " + std::to_string(kMaxTexData) + " tiles");
    }
    std::vector<TexPair> list;
    for (const YAML::Node& tile : tiles) list.push_back(read_tile(tile));
    d.tex_data = std::move(list);
  }
  if (const YAML::Node bits = node["tex_data_bits"]) {
    const int n = bits.as<int>();
    if (n < 0 || n > kDataBits) {
      throw std::out_of_range("tex_data_bits " + std::to_string(n) + " is outside 0.." +
                              std::to_string(kDataBits));
    }
    d.tex_data_bits = n;
  }

  apply_name_rules(d);
  // Transparency set by either the type word or a name rule also turns on neighbour brightness.
  if (d.transparent) d.use_neighbor_brightness = true;
}

BlockDefLib::BlockDefLib(const std::string& resource_dir) {
  // Joined with no separator, so resource_dir must end with one.
  const std::string path = resource_dir + "blockterra.yaml";
  load([&path] { return YAML::LoadFile(path); });
}

BlockDefLib BlockDefLib::from_yaml_text(const std::string& text) {
  BlockDefLib lib;
  lib.load([&text] { return YAML::Load(text); });
  return lib;
}

// Only a parser error is caught, leaving the prepared defaults. Other exceptions propagate and
// skip force_tints.
void BlockDefLib::load(const std::function<YAML::Node()>& parse) {
  prepare();
  YAML::Node root;
  bool parsed = false;
  try {
    root = parse();
    parsed = true;
  } catch (const YAML::ParserException& e) {
    std::cout << e.what() << "\n";
  }
  if (parsed) read_document(root);
  force_tints();
}

void BlockDefLib::prepare() {
  // Resets all 256 entries, so a second load keeps nothing from the first.
  defs.fill(BlockDef());
  defs[0].unknown = false;
  defs[0].name = "air";
  defs[0].transparent = true;
}

void BlockDefLib::read_document(const YAML::Node& root) {
  name = root["name"].as<std::string>();
  const YAML::Node blocks = root["blocks"];
  // A document without "blocks" throws KeyNotFound, which load does not catch.
  if (!blocks) throw YAML::KeyNotFound(YAML::Mark::null_mark(), std::string("blocks"));
  for (const YAML::Node& element : blocks) {
    const int id = element["id"].as<int>();
    if (id < 0 || id > 255) {
      std::cout << "Skipping block " << id << ": id outside 0..255\n";
      continue;
    }
    // Read into a copy so that a skipped element leaves its definition as it was.
    BlockDef d = defs[static_cast<std::size_t>(id)];
    try {
      read_block_def(element, d);
    } catch (const std::out_of_range& e) {
      std::cout << "Skipping block " << id << ": " << e.what() << "\n";
      continue;
    }
    defs[static_cast<std::size_t>(id)] = std::move(d);
  }
}

void BlockDefLib::force_tints() {
  // Ids 2, 18, 31 and 111 get their tint flags whatever the document says.
  defs[2].tinted_up = true;
  for (int id : {18, 31, 111}) defs[static_cast<std::size_t>(id)].tinted = true;
}
