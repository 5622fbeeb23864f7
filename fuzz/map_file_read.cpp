// Feeds arbitrary bytes to the map-file reader, which culls, decodes and indexes what it
// accepts. Seeds are maps the writer saved: small key-frame images, points with and without
// normals, a virtual key frame, and the empty map.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file.h"
#include "sdk/mapping/testing/map_file_fixtures.h"

VEXEL_FUZZ_SEEDS(dir) {
  slam::testing::ImagedMapShape two;
  two.keyframes = 2;
  two.points = 6;
  two.width = 16;
  two.height = 16;
  fuzz::write_seed(dir, "two_keyframes", slam::testing::saved_imaged_map(two));

  slam::testing::ImagedMapShape gaps = two;
  gaps.keyframes = 3;
  gaps.width = 32;
  gaps.first_point_id = 2;
  gaps.point_id_step = 3;
  gaps.normals = true;
  gaps.virtual_keyframe = 1;
  fuzz::write_seed(dir, "id_gaps_normals_virtual", slam::testing::saved_imaged_map(gaps));

  std::vector<std::uint8_t> empty;
  slam::save_map_to_thrift(std::make_shared<slam::Map>(), "empty", empty);
  fuzz::write_seed(dir, "empty_map", empty);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    std::cout.setstate(std::ios::badbit);  // the map code's diagnostics are expected here
    return true;
  }();
  (void)quiet;
  if (size > 1 << 20) return 0;
  const std::shared_ptr<slam::Map> map = slam::load_map_from_thrift(data, static_cast<int>(size));
  // An accepted map is whole: touch what the tracker would read first.
  if (map) {
    for (const slam::KeyFrame& k : map->keyframes) {
      if (!k.pyramid || !k.relocalization_template) __builtin_trap();
    }
  }
  return 0;
}
