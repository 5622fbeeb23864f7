// test-labels: gl
#include "tools/world-snapshot/world_snapshot.h"

#include <gtest/gtest.h>

#include "app/world/terrain_atlas.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

constexpr int kStone = 1, kGold = 41, kLapis = 22;

// Ten by ten chunks: a stone floor at y 0 under a top layer at y 1 of stone on the -x half
// and gold on the +x half, and a 3 x 3 lapis pillar up to y 15 at the window's centre.
std::string write_world(const util::testing::TempDirectory& dir) {
  RegionWriter writer;
  for (int cz = 0; cz < 10; ++cz) {
    for (int cx = 0; cx < 10; ++cx) {
      nbt::ChunkFixture f;
      f.x_pos = cx;
      f.z_pos = cz;
      for (int z = 0; z < 16; ++z) {
        for (int x = 0; x < 16; ++x) {
          f.set_block(x, 0, z, kStone);
          f.set_block(x, 1, z, cx < 5 ? kStone : kGold);
          const int bx = cx * 16 + x, bz = cz * 16 + z;
          if (bx >= 79 && bx <= 81 && bz >= 79 && bz <= 81)
            for (int y = 2; y <= 15; ++y) f.set_block(x, y, z, kLapis);
        }
      }
      writer.add_chunk(cx, cz, f.nbt());
    }
  }
  const std::string path = dir.file("r.0.0.mca");
  writer.write(path);
  return path;
}

std::array<int, 3> pixel(const Snapshot& s, int x, int y) {
  const std::uint8_t* p = &s.rgba[(static_cast<std::size_t>(y) * s.width + x) * 4];
  return {p[0], p[1], p[2]};
}

void expect_key(const std::array<int, 3>& px, const std::array<std::uint8_t, 3>& key,
                const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], key[c], 6) << what << " channel " << c;
}

SnapshotOptions fixture_options(const util::testing::TempDirectory& dir) {
  SnapshotOptions o;
  o.region_path = write_world(dir);
  o.resource_dir = world_testing::resource_dir();
  o.ymax = 15;
  return o;
}

Snapshot quiet_snapshot(const SnapshotOptions& o) {
  testing::internal::CaptureStdout();
  Snapshot s = render_world_snapshot(o);
  testing::internal::GetCapturedStdout();
  return s;
}

TEST(WorldSnapshot, TopDownViewShowsTheExpectedTiles) {
  util::testing::TempDirectory dir;
  SnapshotOptions o = fixture_options(dir);
  o.azimuth_degrees = 0;
  o.elevation_degrees = 90;
  const Snapshot s = quiet_snapshot(o);
  ASSERT_EQ(s.width, 640);
  ASSERT_EQ(s.rgba.size(), 640u * 480 * 4);

  const TerrainAtlas atlas = make_terrain_atlas(world_testing::shipped_block_table());
  expect_key(pixel(s, 160, 240), atlas.keys[0][1], "stone half");
  expect_key(pixel(s, 480, 240), atlas.keys[2][9], "gold half");
  expect_key(pixel(s, 320, 240), atlas.keys[1][6], "pillar top");
  // The window is narrower than the image: sky at the far left.
  EXPECT_EQ(pixel(s, 2, 240), (std::array<int, 3>{158, 194, 242}));
}

TEST(WorldSnapshot, ObliqueViewAndBadInput) {
  util::testing::TempDirectory dir;
  SnapshotOptions o = fixture_options(dir);
  o.width = 160;
  o.height = 120;
  const Snapshot s = quiet_snapshot(o);
  EXPECT_NE(pixel(s, 80, 60), (std::array<int, 3>{158, 194, 242})) << "the world is in view";
  EXPECT_EQ(pixel(s, 0, 0), (std::array<int, 3>{158, 194, 242}));

  o.region_path = dir.file("missing.mca");
  EXPECT_THROW(render_world_snapshot(o), std::runtime_error);
  o.region_path = write_world(dir);
  o.window_x = 23;
  EXPECT_THROW(render_world_snapshot(o), std::invalid_argument);
}

}  // namespace
