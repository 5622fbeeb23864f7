/*
 * Checks how BlockDefLib turns YAML text into per-id block definitions read back through def. It
 * covers the built-in entries for air, unlisted ids and forced tints, tile scaling and colour
 * bytes, and the rules that set solidity, opacity, light and shape flags from type words, names
 * and idStrs. It also covers rejection of single elements that do not fit, and the handling of bad
 * syntax and missing keys. Most cases build a small table with table_of and element, so each
 * expectation follows from one or two elements plus the built-in entries. The last case loads the
 * table kept under resources in the source tree and checks that it covers the ids and words the
 * rules depend on.
 */
#include "app/world/block_def_lib.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <set>

namespace {

// Wraps the element lines in the two top-level keys the loader requires, name and blocks; the text
// passed in must already be indented list items such as element produces.
BlockDefLib table_of(const std::string& blocks) {
  return BlockDefLib::from_yaml_text("name: test\nblocks:\n" + blocks);
}

// Builds one flow-map list item with the five required keys and fixed mapcolor and tex; extra must
// begin with a comma when it adds keys.
std::string element(int id, const std::string& id_str, const std::string& name,
                    const std::string& extra = "") {
  return "  - {id: " + std::to_string(id) + ", idStr: " + id_str + ", name: \"" + name +
         "\", mapcolor: [1, 2, 3, 4], tex: [3, 1]" + extra + "}\n";
}

// The id 0 entry exists without being listed, as air. An unlisted id such as 200 comes back marked
// unknown with transparent, non-solid defaults and y_max 15 rather than failing.
TEST(BlockDefLib, DefaultsAirAndForcedTints) {
  const BlockDefLib lib = table_of(element(1, "STONE", "Stone"));
  EXPECT_EQ(lib.name, "test");
  EXPECT_FALSE(lib.def(0).unknown);
  EXPECT_EQ(lib.def(0).name, "air");
  EXPECT_TRUE(lib.def(0).transparent);
  const BlockDef& unlisted = lib.def(200);
  EXPECT_TRUE(unlisted.unknown);
  EXPECT_TRUE(unlisted.transparent);
  EXPECT_FALSE(unlisted.solid);
  EXPECT_EQ(unlisted.y_max, 15);
  // Tints hold for ids the file never lists.
  EXPECT_TRUE(lib.def(2).tinted_up);
  for (int id : {18, 31, 111}) EXPECT_TRUE(lib.def(static_cast<std::uint8_t>(id)).tinted) << id;
}

// Tile indices scale by 2048: tex [3, 1] reads back as {6144, 2048} and TOP [0, 2] as {0, 4096}. A
// tex_direction that names only some faces fills the others from tex_coords.
TEST(BlockDefLib, ReadsTilesColoursAndTextureOptions) {
  const BlockDefLib lib =
      table_of(element(1, "STONE", "Stone", ", tex_direction: {TOP: [0, 2]}") +
               element(2, "GRASS", "Grass",
                       ", tex_direction: {TOP: [1, 1], BOTTOM: [2, 2], SIDES: [15, 15]}, "
                       "tex_data: [[0, 0], [1, 0]], tex_data_bits: 1"));
  const BlockDef& stone = lib.def(1);
  EXPECT_EQ(stone.idStr, "STONE");
  EXPECT_EQ(stone.name, "Stone");
  EXPECT_EQ(stone.color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(stone.tex_coords, (TexPair{6144, 2048}));
  ASSERT_TRUE(stone.tex_direction);
  EXPECT_EQ(stone.tex_direction->top, (TexPair{0, 4096}));
  EXPECT_EQ(stone.tex_direction->bottom, stone.tex_coords);
  EXPECT_EQ(stone.tex_direction->sides, stone.tex_coords);
  // Without a tex_data key the optional stays empty rather than holding an empty list.
  EXPECT_FALSE(stone.tex_data);

  const BlockDef& grass = lib.def(2);
  // SIDES [15, 15] uses the largest accepted index, giving 15 x 2048 = 30720.
  EXPECT_EQ(grass.tex_direction->sides, (TexPair{30720, 30720}));
  ASSERT_TRUE(grass.tex_data);
  // tex_data entries convert in order, so [1, 0] becomes {2048, 0}; tex_data_bits is kept as
  // given.
  EXPECT_EQ(*grass.tex_data, (std::vector<TexPair>{{0, 0}, {2048, 0}}));
  EXPECT_EQ(grass.tex_data_bits, 1);
}

// Each case builds its own one-block table at id 7, so the expected fields come only from the
// defaults and the rules for that one element. With no type key, the element reads back as NORMAL
// yet stays solid with opacity 15. An element that states any type word, even NORMAL or an unknown
// one, ends non-solid with opacity 0 unless a rule sets otherwise.
TEST(BlockDefLib, RulesByTypeNameAndIdStr) {
  struct Case {
    std::string id_str, name, type;  // type "" leaves the key out
    bool solid, semi_solid, transparent, neighbour_brightness;
    int light_opacity;
    float light_value;
    int y_max;
  };
  // Worked out from the rules by hand; later rules (names) override earlier ones (types).
  const Case cases[] = {
      {"STONE", "Stone", "", true, false, false, false, 15, 0, 15},
      {"ODD", "Odd", "NORMAL", false, false, false, false, 0, 0, 15},
      {"ODD", "Odd", "NO_SUCH_WORD", false, false, false, false, 0, 0, 15},
      {"WATER", "Water", "WATER", false, false, false, false, 3, 0, 13},
      {"LEAVES", "Leaves", "GLASS", false, true, false, false, 1, 0, 15},
      {"PORTAL", "Portal", "PORTAL", false, false, true, true, 0, 0.75f, 15},
      {"ENDER_PORTAL", "End Portal", "END_PORTAL", false, false, true, true, 0, 0.125f, 15},
      {"DRAGON_EGG", "Egg", "DRAGON_EGG", false, false, false, false, 0, 0.125f, 15},
      {"TORCH", "Torch", "TORCH", false, false, false, false, 0, 0.9375f, 15},
      {"REDSTONE_TORCH_ON", "Redstone Torch", "TORCH", false, false, false, false, 0, 0.5f, 15},
      {"LEVER", "Lever", "TORCH", false, false, false, false, 0, 0, 15},
      {"STEP", "Slab", "HALFHEIGHT", false, false, false, true, 15, 0, 7},
      {"STAIRS", "Stairs", "STAIRS", false, false, false, true, 15, 0, 15},
      {"SNOW", "Snow", "SNOW", false, false, false, false, 0, 0, 15},
      {"FIRE", "Fire", "DECORATION_CROSS", false, false, true, true, 0, 1.0f, 15},
      {"LAVA", "Lava", "", true, false, false, false, 15, 1.0f, 15},
      {"WEB", "Web", "DECORATION_CROSS", false, false, false, false, 1, 0, 15},
      {"ENCHANTMENT_TABLE", "Table", "", true, false, false, false, 0, 0, 15},
      {"SOIL", "Farmland", "", false, false, false, true, 15, 0, 14},
      {"BROWN_MUSHROOM", "Mushroom", "DECORATION_CROSS", false, false, false, false, 0, 0.125f, 15},
      {"BURNING_FURNACE", "Furnace", "", true, false, false, false, 15, 0.875f, 15},
      {"GLOWING_REDSTONE_ORE", "Ore", "", true, false, false, false, 15, 0.625f, 15},
      {"GLOWSTONE", "Glowstone", "", true, false, false, false, 15, 1.0f, 15},
      {"JACK_O_LANTERN", "Lantern", "", true, false, false, false, 15, 1.0f, 15},
      {"REDSTONE_REPEATER_ON", "Repeater", "FLOOR", false, false, false, false, 0, 0.625f, 15},
      {"BREWING_STAND", "Stand", "", true, false, false, false, 15, 0.125f, 15},
      {"X", "leaves", "", true, false, false, false, 15, 0, 15},  // names match whole, with case
      // Only the first matching rule applies: the name "Glowstone" comes before these idStrs.
      {"REDSTONE_REPEATER_ON", "Glowstone", "", true, false, false, false, 15, 1.0f, 15},
      {"BREWING_STAND", "Glowstone", "", true, false, false, false, 15, 1.0f, 15},
      {"BURNING_FURNACE", "Leaves", "", true, false, false, false, 1, 0, 15},
  };
  for (const Case& c : cases) {
    // An empty type leaves the key out so the no-type path is taken; otherwise the comma-led
    // fragment goes in as element's extra.
    const std::string type = c.type.empty() ? "" : ", type: " + c.type;
    const BlockDefLib lib = table_of(element(7, c.id_str, c.name, type));
    const BlockDef& d = lib.def(7);
    const std::string label = c.id_str + "/" + c.name + "/" + c.type;
    EXPECT_FALSE(d.unknown) << label;
    EXPECT_EQ(d.type, c.type.empty() ? "NORMAL" : c.type) << label;
    EXPECT_EQ(d.solid, c.solid) << label;
    EXPECT_EQ(d.semi_solid, c.semi_solid) << label;
    EXPECT_EQ(d.transparent, c.transparent) << label;
    EXPECT_EQ(d.use_neighbor_brightness, c.neighbour_brightness) << label;
    EXPECT_EQ(d.light_opacity, c.light_opacity) << label;
    EXPECT_EQ(d.light_value, c.light_value) << label;
    EXPECT_EQ(d.y_max, c.y_max) << label;
  }
}

// Each case pairs a type word with a pointer to the bool member it must set. One word can set
// several flags, so WATER and VINE appear twice.
TEST(BlockDefLib, ShapeFlagsByTypeWord) {
  struct Case {
    const char* type;
    bool BlockDef::*flag;
  };
  const Case cases[] = {
      {"WATER", &BlockDef::translucent},
      {"WATER", &BlockDef::fluid},
      {"DECORATION_CROSS", &BlockDef::cross},
      {"SEMISOLID", &BlockDef::semi_solid},
      {"SOLID_PANE", &BlockDef::pane},
      {"FLOOR", &BlockDef::floor},
      {"SNOW", &BlockDef::floor},
      {"VINE", &BlockDef::vine},
      {"VINE", &BlockDef::tinted},
      {"STEM", &BlockDef::tinted},
      {"TORCH", &BlockDef::torch},
      {"STAIRS", &BlockDef::stairs},
  };
  for (const Case& c : cases) {
    const BlockDefLib lib = table_of(element(9, "B", "B", std::string(", type: ") + c.type));
    // Only the expected flag is checked; other flags are not asserted false.
    EXPECT_TRUE(lib.def(9).*(c.flag)) << c.type;
  }
}

// Both elements use id 4, and the second replaces the whole entry. The PORTAL type's transparency
// and non-solidity do not carry over, and B gets the no-type defaults.
TEST(BlockDefLib, LaterElementWithSameIdReadsOverEarlier) {
  const BlockDefLib lib = table_of(element(4, "A", "A", ", type: PORTAL") + element(4, "B", "B"));
  EXPECT_EQ(lib.def(4).idStr, "B");
  EXPECT_TRUE(lib.def(4).solid);
  EXPECT_FALSE(lib.def(4).transparent);
}

// Each bad element is followed by a valid id 6 element, so one rejection must not stop the rest of
// the list. The failures are an id outside 0..255, a tile index outside 0..15 in tex,
// tex_direction or tex_data, and a tex with one entry. The rest are a colour byte over 255, a
// tex_data that is empty or not a list, and tex_data_bits of -1 or 32. A one-entry mapcolor is
// accepted, since the other bad elements all use it.
TEST(BlockDefLib, SkipsElementsThatDoNotFitTheTable) {
  const char* bad[] = {
      "  - {id: 256, idStr: A, name: A, mapcolor: [1], tex: [0, 0]}\n",
      "  - {id: -1, idStr: A, name: A, mapcolor: [1], tex: [0, 0]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [16, 0]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, -1]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [256], tex: [0, 0]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_direction: {TOP: [0, 99]}}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data: [[0, 0], [20, 0]]}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data: []}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data: 3}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data: {a: [0, 0]}}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data_bits: -1}\n",
      "  - {id: 5, idStr: A, name: A, mapcolor: [1], tex: [0, 0], tex_data_bits: 32}\n",
  };
  for (const char* element_text : bad) {
    // gtest's internal capture collects what the loader prints so its skip message can be matched.
    testing::internal::CaptureStdout();
    const BlockDefLib lib = table_of(element_text + element(6, "NEXT", "Next"));
    const std::string printed = testing::internal::GetCapturedStdout();
    // rfind starting at 0 can only match at position 0, so this checks that the output begins with
    // the prefix.
    EXPECT_EQ(printed.rfind("Skipping block ", 0), 0u) << element_text;
    EXPECT_TRUE(lib.def(5).unknown) << element_text;
    EXPECT_EQ(lib.def(6).idStr, "NEXT") << element_text;
  }
}

// Longer lists are truncated, not rejected: mapcolor keeps its first four bytes and tex its first
// two indices, so [1, 2] becomes {2048, 4096}.
TEST(BlockDefLib, LongerListsFillOnlyTheFixedFields) {
  const BlockDefLib lib =
      table_of("  - {id: 3, idStr: A, name: A, mapcolor: [1, 2, 3, 4, 5, 6], tex: [1, 2, 3]}\n");
  EXPECT_EQ(lib.def(3).color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(lib.def(3).tex_coords, (TexPair{2048, 4096}));
}

// A parse error does not escape from_yaml_text. It is printed as a newline-ended message, and the
// result still holds the built-in entries: id 1 is unknown and id 2 keeps its forced top tint.
TEST(BlockDefLib, SyntaxErrorIsReportedAndKeepsDefaults) {
  testing::internal::CaptureStdout();
  const BlockDefLib lib = BlockDefLib::from_yaml_text("name: [unclosed\nblocks: {");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_TRUE(lib.def(1).unknown);
  EXPECT_TRUE(lib.def(2).tinted_up);
}

// Unlike syntax errors, a missing required key propagates as YAML::Exception. That holds for a
// missing top-level name or blocks, any of the five element keys, or a resource path that does not
// exist.
TEST(BlockDefLib, MissingRequiredKeyThrows) {
  EXPECT_THROW(BlockDefLib::from_yaml_text("blocks: []\n"), YAML::Exception);
  EXPECT_THROW(BlockDefLib::from_yaml_text("name: x\n"), YAML::Exception);
  for (const char* key : {"id", "idStr", "name", "mapcolor", "tex"}) {
    // Each round parses a minimal valid element, drops one key and re-emits the rest in flow style
    // so it fits one list line.
    YAML::Node e = YAML::Load("{id: 1, idStr: A, name: A, mapcolor: [1], tex: [0, 0]}");
    e.remove(key);
    YAML::Emitter out;
    out << YAML::Flow << e;
    EXPECT_THROW(table_of(std::string("  - ") + out.c_str() + "\n"), YAML::Exception) << key;
  }
  EXPECT_THROW(BlockDefLib("/nonexistent/"), YAML::Exception);
}

// Locates the repository through the VEXEL_SOURCE_DIR variable and expects the shipped table to
// load without printing any skip message.
TEST(BlockDefLib, ShippedTableCoversTheBlocksTheRulesName) {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "VEXEL_SOURCE_DIR must name the repository root";
  testing::internal::CaptureStdout();
  const BlockDefLib lib(std::string(root) + "/resources/");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(lib.def(2).idStr, "GRASS");
  EXPECT_EQ(lib.def(18).name, "Leaves");
  EXPECT_TRUE(lib.def(31).cross);
  EXPECT_TRUE(lib.def(111).floor);
  // A set holds a string once, so the count checks below only test that each name, idStr or type
  // word used by the rules appears among the known entries.
  std::set<std::string> names, id_strs, types;
  for (const BlockDef& d : lib.defs) {
    if (d.unknown) continue;
    names.insert(d.name);
    id_strs.insert(d.idStr);
    types.insert(d.type);
  }
  for (const char* n : {"Fire", "Lava", "Leaves", "Web", "Table", "Farmland", "Glowstone"}) {
    EXPECT_EQ(names.count(n), 1u) << n;
  }
  for (const char* s :
       {"TORCH", "REDSTONE_TORCH_ON", "BROWN_MUSHROOM", "BURNING_FURNACE", "GLOWING_REDSTONE_ORE",
        "JACK_O_LANTERN", "REDSTONE_REPEATER_ON", "BREWING_STAND"}) {
    EXPECT_EQ(id_strs.count(s), 1u) << s;
  }
  for (const char* t :
       {"NORMAL", "WATER", "DECORATION_CROSS", "SEMISOLID", "GLASS", "SOLID_PANE", "FLOOR", "SNOW",
        "VINE", "STEM", "TORCH", "HALFHEIGHT", "STAIRS", "PORTAL", "END_PORTAL", "DRAGON_EGG"}) {
    EXPECT_EQ(types.count(t), 1u) << t;
  }
  // Every id from stone to the last block with a tile of its own is described, except the two
  // that saved worlds never hold.
  for (int id = 1; id <= 252; ++id) {
    EXPECT_FALSE(lib.def(static_cast<std::uint8_t>(id)).unknown) << id;
  }
  EXPECT_TRUE(lib.def(253).unknown);
  EXPECT_TRUE(lib.def(254).unknown);
  EXPECT_EQ(lib.def(36).name, "Moving Piston");
  EXPECT_EQ(lib.def(166).name, "Barrier");
  // 255 is what lookups outside the world answer: it must stay open.
  EXPECT_TRUE(lib.def(255).unknown);
  EXPECT_TRUE(lib.def(213).solid);                  // magma
  EXPECT_TRUE(lib.def(207).cross);                  // beetroots
  EXPECT_EQ(lib.def(179).tex_coords[0], 4 * 2048);  // red sandstone on a tile of its own
  EXPECT_TRUE(lib.def(251).solid);
}

}  // namespace
