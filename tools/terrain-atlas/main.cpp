// terrain-atlas: writes the terrain atlas "terrain2.png" generated from a block table.
#include <iostream>
#include <string>

#include "app/world/block_def_lib.h"
#include "app/world/terrain_atlas.h"
#include "platform/command_line.h"
#include "sdk/core/png_writer.h"

namespace {

const char kUsage[] =
    "usage: terrain-atlas [options] RESOURCE_DIR\n"
    "Reads RESOURCE_DIR/blockterra.yaml and writes RESOURCE_DIR/terrain2.png: 16 x 16 tiles of\n"
    "our own procedural textures, one key colour per tile. The same table gives the same bytes.\n"
    "  --tile N   pixels per tile side, 4 to 64 (default 16)\n"
    "  --help     this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  // The default tile size matches the usage text.
  int tile = 16;
  const int code = platform::parse_command_line(
      argc, argv, "terrain-atlas", kUsage,
      [&](const std::string& option, const char* value) {
        if (option != "--tile") throw platform::UsageError("unknown option " + option);
        // Tile sizes from 4 to 64 pixels per side are accepted, and --tile is the only option.
        tile = static_cast<int>(platform::parse_count_option(option, value, 4, 64));
      },
      "resource directory", dir);
  // A non-negative code means the parser already handled help or a usage error.
  if (code >= 0) return code;
  try {
    // A slash is appended so the table and atlas names can be concatenated. An empty dir means the
    // current directory.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // The block table is read from the same folder the atlas is written to. A failure throws and
    // is caught below.
    const BlockDefLib lib(dir);
    // atlas.size is used for both width and height, so the atlas is square. With 16 tiles a side,
    // a tile of 16 gives 256 pixels.
    const TerrainAtlas atlas = make_terrain_atlas(lib, tile);
    // The atlas is written as tightly packed RGBA rows, replacing any terrain2.png already in dir.
    vision::write_png_file(dir + "terrain2.png", atlas.rgba.data(), atlas.size, atlas.size, 4,
                           atlas.size * 4, 9);
  } catch (const std::exception& e) {
    // Errors from reading the table, building the atlas or writing the PNG all give exit code 1.
    std::cerr << "terrain-atlas: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
