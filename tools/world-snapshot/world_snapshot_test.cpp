// test-labels: gl
#include "tools/world-snapshot/world_snapshot.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/world/terrain_atlas.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"
#include "sdk/core/png_codec.h"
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

// The program run from a folder outside the checkout, as a user runs it from anywhere: it finds
// the app's resources beside itself and draws the top-down view.
TEST(WorldSnapshotProgram, FindsItsResourcesWhereverItIsRunFrom) {
  util::testing::TempDirectory dir;
  const std::string region = write_world(dir);
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bin" / "world-snapshot")
          .string();
  const gchar* argv[] = {program.c_str(), "--ymax", "15",       "--elevation", "90",
                         "--azimuth",     "0",      "--output", "top.png",     region.c_str(),
                         nullptr};
  gchar* err = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(dir.path().c_str(), const_cast<gchar**>(argv), nullptr,
                           G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err, &status,
                           nullptr));
  const std::string said = err ? err : "";
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << said;
  int width = 0, height = 0, channels = 0;
  std::shared_ptr<unsigned char[]> pixels;
  ASSERT_NO_THROW(pixels = vision::read_png_file(dir.file("top.png"), width, height, channels))
      << said;
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 480);
  // The shipped tiles: stone on the left half, gold on the right.
  const TerrainAtlas atlas = make_terrain_atlas(world_testing::shipped_block_table());
  const auto at = [&](int x, int y) {
    const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  expect_key(at(160, 240), atlas.keys[0][1], "stone half");
  expect_key(at(480, 240), atlas.keys[2][9], "gold half");
}

}  // namespace
