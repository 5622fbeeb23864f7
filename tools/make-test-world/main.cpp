// make-test-world: writes a region file of generated terrain to try the world tools on.
#include <iostream>
#include <random>
#include <string>

#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "platform/command_line.h"

namespace {

const char kUsage[] =
    "usage: make-test-world [options] OUTPUT_FILE\n"
    "Writes a region file whose first 10 x 10 chunks hold rolling terrain about 64 blocks high\n"
    "with water, sand, trees and caves. The same seed gives the same bytes.\n"
    "  --seed N   generator seed (default 7)\n"
    "  --help     this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  // The default seed matches the usage text. The same seed gives the same bytes because one
  // generator is drawn from in a fixed order below.
  unsigned seed = 7;
  const int code = platform::parse_command_line(
      argc, argv, "make-test-world", kUsage,
      [&](const std::string& option, const char* value) {
        if (option != "--seed") throw platform::UsageError("unknown option " + option);
        // Accepted seeds run from 0 to 2^31, and every value in that range fits in an unsigned.
        seed = static_cast<unsigned>(platform::parse_count_option(option, value, 0, 1L << 31));
      },
      "output file", output);
  // A non-negative code means the parser already handled help or a usage error.
  if (code >= 0) return code;
  try {
    // All 100 chunks share one mt19937, so each chunk's terrain depends on every chunk generated
    // before it.
    std::mt19937 rng(seed);
    RegionWriter writer;
    // The z loop is outer and x inner, so chunks are made row by row. Swapping the loops changes
    // the order of draws from rng and therefore the output.
    for (int z = 0; z < 10; ++z)
      for (int x = 0; x < 10; ++x)
        writer.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
    // The file is written once, after all 100 chunks have been added.
    writer.write(output);
  } catch (const std::exception& e) {
    std::cerr << "make-test-world: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
