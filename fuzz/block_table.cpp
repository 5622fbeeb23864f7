// Feeds arbitrary text to the block table reader as its YAML file. Bad input must end in a
// YAML exception or a skipped element, never in a crash or a write outside the table.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "app/world/block_def_lib.h"
#include "fuzz/fuzz_support.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string tables[] = {
      "name: t\nblocks:\n"
      "  - {id: 1, idStr: STONE, name: Stone, mapcolor: [112, 112, 112, 255], tex: [1, 0]}\n"
      "  - {id: 2, idStr: GRASS, name: Grass, mapcolor: [1, 2, 3, 4], tex: [2, 0],"
      " tex_direction: {TOP: [0, 11], SIDES: [1, 11]}}\n"
      "  - {id: 35, idStr: WOOL, name: Wool, mapcolor: [1], tex: [3, 2],"
      " tex_data: [[0, 12], [1, 12]], tex_data_bits: 1}\n",
      "name: t\nblocks:\n"
      "  - {id: 50, idStr: TORCH, name: Torch, mapcolor: [0], tex: [2, 3], type: TORCH}\n"
      "  - {id: 8, idStr: WATER, name: Water, mapcolor: [0], tex: [8, 0], type: WATER}\n"
      "  - {id: 60, idStr: SOIL, name: Farmland, mapcolor: [0], tex: [12, 3]}\n",
  };
  int i = 0;
  for (const std::string& text : tables)
    fuzz::write_seed(dir, "table" + std::to_string(i++), {text.begin(), text.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    std::cout.setstate(std::ios::badbit);  // skipped elements are reported there
    return true;
  }();
  (void)quiet;
  try {
    const BlockDefLib lib =
        BlockDefLib::from_yaml_text(std::string(reinterpret_cast<const char*>(data), size));
    for (const BlockDef& d : lib.defs) {
      if (d.tex_data && (d.tex_data->empty() || d.tex_data->size() > 16)) __builtin_trap();
      if (d.tex_data_bits < 0 || d.tex_data_bits > 4) __builtin_trap();
    }
  } catch (const YAML::Exception&) {
  }
  return 0;
}
