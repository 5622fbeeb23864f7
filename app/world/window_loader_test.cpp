// test-labels: threads
#include "app/world/window_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/world/region_file.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"

namespace {

using nbt::ChunkFixture;

constexpr int kStone = 1;

// A chunk at region position (x, z) whose bottom layer (y 0) is all stone, plus a stone block
// at y 66 in a section the top of the window cuts through.
std::vector<std::uint8_t> floor_chunk(int x, int z) {
  ChunkFixture f;
  f.x_pos = x;
  f.z_pos = z;
  for (int cz = 0; cz < 16; ++cz)
    for (int cx = 0; cx < 16; ++cx) f.set_block(cx, 0, cz, kStone);
  f.set_block(8, 66, 8, kStone);
  return f.nbt();
}

struct Loaded {
  std::array<MeshArrays, kMeshLayers> layers;
  WorldWindow window;

  Loaded(const RegionFile& region, std::uint32_t budget, int ymax = 70) {
    window.ymin = 0;
    window.ymax = ymax;
    WindowLoader loader(region, world_testing::shipped_block_table(),
                        {&layers[0], &layers[1], &layers[2], &layers[3]}, window);
    testing::internal::CaptureStdout();
    try {
      loader.load(budget, {});
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    testing::internal::GetCapturedStdout();
  }
  int faces(int direction) const { return layers[0].group_count[direction] / 6; }
};

TEST(WindowLoader, ZeroBudgetKeepsTheCentreTwoByTwoWithOuterWalls) {
  RegionWriter writer;
  for (int z = 0; z < 10; ++z)
    for (int x = 0; x < 10; ++x) writer.add_chunk(x, z, floor_chunk(x, z));
  const RegionFile region(writer.bytes());
  const Loaded l(region, 0);
  EXPECT_EQ(l.window.x0, 5);
  EXPECT_EQ(l.window.x1, 7);
  EXPECT_EQ(l.window.z0, 5);
  EXPECT_EQ(l.window.z1, 7);
  EXPECT_EQ(l.window.width, 10);
  // Floor tops and bottoms of four chunks, plus each chunk's lone block (6 faces... the top
  // and bottom among them).
  EXPECT_EQ(l.faces(4), 4 * 256 + 4);
  EXPECT_EQ(l.faces(5), 4 * 256 + 4);
  // Walls: two chunks of 16 floor cells on each outer side, plus the lone blocks' sides.
  for (int d = 0; d < 4; ++d) EXPECT_EQ(l.faces(d), 32 + 4) << d;
  // The walls stand on the window's edge: the -x wall at x = 5 chunks.
  const MeshArrays& solid = l.layers[0];
  int on_edge = 0;
  for (int i = 0; i < solid.group_count[1]; ++i)
    on_edge += solid.vertices[solid.group_start[1] + i].x == 5 * 16 * 64;
  EXPECT_EQ(on_edge, 32 * 6);
}

TEST(WindowLoader, FullBudgetMeshesTheWholeWindow) {
  RegionWriter writer;
  for (int z = 0; z < 10; ++z)
    for (int x = 0; x < 10; ++x) writer.add_chunk(x, z, floor_chunk(x, z));
  const RegionFile region(writer.bytes());
  const Loaded l(region, 20000000);
  EXPECT_EQ(l.window.x0, 0);
  EXPECT_EQ(l.window.x1, 10);
  EXPECT_EQ(l.faces(4), 100 * 256 + 100);
  for (int d = 0; d < 4; ++d) EXPECT_EQ(l.faces(d), 10 * 16 + 100) << d;
}

TEST(WindowLoader, LoneChunkGetsFourWalls) {
  RegionWriter writer;
  writer.add_chunk(5, 5, floor_chunk(5, 5));
  const RegionFile region(writer.bytes());
  // Narrowed to the centre by the budget, or left whole with the chunk inside it.
  for (std::uint32_t budget : {0u, 20000000u}) {
    const Loaded l(region, budget);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(l.faces(d), 16 + 1) << d << " budget " << budget;
    EXPECT_EQ(l.faces(4), 256 + 1);
  }
}

TEST(WindowLoader, WindowAwayFromTheRegionCornerMeshesFromItsOwnOrigin) {
  RegionWriter writer;
  writer.add_chunk(25, 8, floor_chunk(25, 8));
  writer.add_chunk(2, 2, floor_chunk(2, 2));  // outside the window
  const RegionFile region(writer.bytes());
  std::array<MeshArrays, kMeshLayers> layers;
  WorldWindow window;
  window.x0 = 20;
  window.x1 = 30;
  window.z0 = 3;
  window.z1 = 13;
  window.ymax = 70;
  WindowLoader loader(region, world_testing::shipped_block_table(),
                      {&layers[0], &layers[1], &layers[2], &layers[3]}, window);
  testing::internal::CaptureStdout();
  loader.load(20000000, {});
  testing::internal::GetCapturedStdout();
  const MeshArrays& solid = layers[0];
  ASSERT_EQ(solid.group_count[1], (16 + 1) * 6);
  // The -x wall of region column 25 stands at window column 5.
  int on_edge = 0;
  for (int i = 0; i < solid.group_count[1]; ++i)
    on_edge += solid.vertices[solid.group_start[1] + i].x == 5 * 16 * 64;
  EXPECT_EQ(on_edge, 16 * 6);
  EXPECT_EQ(solid.group_count[4], (256 + 1) * 6);
}

// A window that would draw nothing fails the load rather than open as an empty scene; a
// damaged chunk beside a sound one is only left out.
TEST(WindowLoader, AWindowWithNothingToDrawFailsButBadChunksBesideGoodOnesAreLeftOut) {
  RegionChunkOptions bad;
  bad.raw_payload = std::vector<std::uint8_t>{1, 2, 3, 4, 5};
  ChunkFixture high;  // its only block stands above the heights shown
  high.x_pos = high.z_pos = 5;
  high.set_block(8, 66, 8, kStone);
  struct Case {
    const char* name;
    std::function<void(RegionWriter&)> add;
    int ymax;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"every chunk damaged",
       [&](RegionWriter& w) {
         for (int z = 0; z < 10; ++z)
           for (int x = 0; x < 10; ++x) w.add_chunk(x, z, floor_chunk(x, z), bad);
       },
       70, false},
      {"no chunk at all", [](RegionWriter&) {}, 70, false},
      {"chunks only outside the window",
       [](RegionWriter& w) { w.add_chunk(20, 20, floor_chunk(20, 20)); }, 70, false},
      {"no block in the heights shown", [&](RegionWriter& w) { w.add_chunk(5, 5, high.nbt()); }, 40,
       false},
      {"one damaged chunk beside a sound one",
       [&](RegionWriter& w) {
         w.add_chunk(4, 5, floor_chunk(4, 5), bad);
         w.add_chunk(5, 5, floor_chunk(5, 5));
       },
       70, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionWriter writer;
    c.add(writer);
    const RegionFile region(writer.bytes());
    if (c.opens) {
      const Loaded l(region, 20000000, c.ymax);
      EXPECT_EQ(l.faces(4), 256 + 1);  // the sound chunk's floor and lone block, walled
      for (int d = 0; d < 4; ++d) EXPECT_EQ(l.faces(d), 16 + 1) << d;
    } else {
      EXPECT_THROW(Loaded(region, 20000000, c.ymax), WindowLoader::NothingToShow);
    }
  }
}

TEST(WindowLoader, ReportsProgressInOrderFromTheWorker) {
  RegionWriter writer;
  writer.add_chunk(4, 4, floor_chunk(4, 4));
  const RegionFile region(writer.bytes());
  std::array<MeshArrays, kMeshLayers> layers;
  WorldWindow window;
  window.ymax = 70;
  WindowLoader loader(region, world_testing::shipped_block_table(),
                      {&layers[0], &layers[1], &layers[2], &layers[3]}, window);
  std::vector<double> seen;
  std::vector<std::thread::id> threads;
  testing::internal::CaptureStdout();
  auto done = std::async(std::launch::async, [&] {
    loader.load(20000000, [&](double p) {
      seen.push_back(p);
      threads.push_back(std::this_thread::get_id());
    });
    return std::this_thread::get_id();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::thread::id worker = done.get();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, (std::vector<double>{0.0, 0.1, 0.2, 0.5, 0.7, 0.9}));
  for (const std::thread::id& id : threads) EXPECT_EQ(id, worker);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_NE(out.find("Total num triangles: "), std::string::npos);
}

}  // namespace
