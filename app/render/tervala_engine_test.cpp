// test-labels: gl threads
#include "app/render/tervala_engine.h"

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/render/testing/gl_test_scene.h"
#include "app/render/testing/top_down_view.h"
#include "app/world/terrain_atlas.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using gl::testing::GlTestScene;
using util::testing::TempDirectory;

constexpr int kStone = 1;

// A region whose chunk (5, 5) has a stone floor at y 0.
std::string write_floor_region(const TempDirectory& dir) {
  nbt::ChunkFixture f;
  f.x_pos = 5;
  f.z_pos = 5;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) f.set_block(x, 0, z, kStone);
  RegionWriter writer;
  writer.add_chunk(5, 5, f.nbt());
  const std::string path = dir.file("r.0.0.mca");
  writer.write(path);
  return path;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : scene(32, 32), engine(world_testing::resource_dir()) {
    engine.load_texture(world_testing::resource_dir());
  }

  // Loads the world on a worker thread, uploads it here; returns the progress seen.
  std::vector<std::pair<double, bool>> load(const std::string& path) { return load(engine, path); }
  static std::vector<std::pair<double, bool>> load(TervalaEngine& engine, const std::string& path) {
    auto loader = engine.load_world(path, 0, 20);
    std::vector<std::pair<double, bool>> seen;
    const std::thread::id main = std::this_thread::get_id();
    loader->progress = [&](double p) { seen.emplace_back(p, std::this_thread::get_id() == main); };
    ::testing::internal::CaptureStdout();
    auto done = std::async(std::launch::async, [&] { loader->load(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
    loader->finish();
    ::testing::internal::GetCapturedStdout();
    return seen;
  }

  // The middle of the floor, drawn looking straight down on the SDK's space (the chunk spans
  // 0..0.32 units in x and z).
  std::array<int, 4> floor_from_above(TervalaEngine& e) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, 0.32f, -0.32f, 0, -10, 10);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / 32768, 1.0f / 32768, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(90, 1, 0, 0);
    glScalef(1.0f / 3200, 1.0f / 3200, 1.0f / 3200);
    glEnable(GL_DEPTH_TEST);
    scene.clear();
    e.render(0, -1, 0);
    scene.read_back();
    return scene.pixel(16, 16);
  }
  void expect_stone(const std::array<int, 4>& px) {
    const auto key = make_terrain_atlas(engine.lib()).keys[0][1];  // stone's tile (1, 0)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], key[c], 5) << c;
  }

  GlTestScene scene;
  TervalaEngine engine;
};

TEST_F(EngineTest, LoadsOnAWorkerUploadsHereAndDrawsTheFloorFromAbove) {
  TempDirectory dir;
  ASSERT_TRUE(engine.texture().valid());
  const auto seen = load(write_floor_region(dir));
  const std::vector<std::pair<double, bool>> expected{{0.0, false}, {0.1, false}, {0.2, false},
                                                      {0.5, false}, {0.7, false}, {0.9, false},
                                                      {1.0, true}};
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(floor_from_above(engine), (std::array<int, 4>{0, 0, 0, 255})) << "hidden until shown";

  engine.show_world(false);
  expect_stone(floor_from_above(engine));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A creation opened by a link before the graphics started: its world is made before the
// terrain texture is loaded, and is drawn with it once it is.
TEST_F(EngineTest, AWorldLoadedBeforeTheTerrainTextureIsDrawnWithIt) {
  TempDirectory dir;
  TervalaEngine early(world_testing::resource_dir());
  load(early, write_floor_region(dir));
  early.load_texture(world_testing::resource_dir());
  early.show_world(false);
  // Whatever was bound last must not stand in for the terrain.
  GLuint other = gl::testing::solid_texture(255, 0, 255);
  expect_stone(floor_from_above(early));
  glDeleteTextures(1, &other);
}

TEST_F(EngineTest, DropInAnimationGrowsTheWorldOverFortyFrames) {
  TempDirectory dir;
  load(write_floor_region(dir));
  WorldTransform& t = engine.world()->transform();
  t.set_scale(0.5f);
  engine.show_world(true);
  EXPECT_EQ(t.scale(), 0);
  engine.render(1, 1, 1);
  EXPECT_FLOAT_EQ(t.scale(), 0.0125f);
  engine.on_pinch_gesture(3, false);
  EXPECT_FLOAT_EQ(t.scale(), 0.0125f) << "pinches wait for the animation";
  for (int i = 1; i < 40; ++i) engine.render(1, 1, 1);
  EXPECT_EQ(t.scale(), 0.5f);
  EXPECT_EQ(engine.animation(), nullptr);
  engine.on_pinch_gesture(2, false);
  EXPECT_FLOAT_EQ(t.scale(), 1.0f);
  engine.on_pinch_gesture(2, true);

  // A new end value keeps the old increment; hidden worlds still animate.
  t.set_scale(0.5f);
  engine.show_world(true);
  engine.hide_world();
  EXPECT_EQ(engine.animation(), nullptr);
  t.set_scale(0.5f);
  engine.show_world(true);
  engine.set_world_scale(2);
  int frames = 0;
  while (engine.animation() && frames < 1000) {
    engine.render(1, 1, 1);
    ++frames;
  }
  EXPECT_EQ(frames, 160);
  EXPECT_EQ(t.scale(), 2.0f);

  engine.show_world(false);
  EXPECT_EQ(engine.animation(), nullptr);
  EXPECT_TRUE(engine.render_world());

  // Dropping in a world of scale 0 has nothing to grow: a later end value is taken at once
  // rather than never reached.
  t.set_scale(0);
  engine.show_world(true);
  engine.set_world_scale(1.5f);
  engine.render(1, 1, 1);
  EXPECT_EQ(engine.animation(), nullptr);
  EXPECT_EQ(t.scale(), 1.5f);
}

TEST_F(EngineTest, WithoutAWorldEverythingIsANoOp) {
  engine.show_world(true);
  engine.set_world_scale(3);
  engine.on_pan_gesture(1, 2, 0, 0, false, false);
  engine.on_rotation_gesture(1, false);
  engine.on_pinch_gesture(2, false);
  engine.render(0, 0, -1);
  engine.render_world_unit();
  EXPECT_EQ(engine.world(), nullptr);
  EXPECT_EQ(engine.animation(), nullptr);

  TempDirectory dir;
  EXPECT_THROW(engine.load_world(dir.file("missing.mca"), 0, 64), std::runtime_error);
  util::testing::write_text_file(dir.file("short.mca"), "too short");
  EXPECT_THROW(engine.load_world(dir.file("short.mca"), 0, 64), std::runtime_error);
  EXPECT_EQ(engine.world(), nullptr);

  // A new world drops the animation that points into the old one's placement.
  load(write_floor_region(dir));
  engine.show_world(true);
  load(write_floor_region(dir));
  EXPECT_EQ(engine.animation(), nullptr);
  engine.render(0, -1, 0);

  engine.show_world(true);
  engine.clear_world();
  EXPECT_EQ(engine.world(), nullptr);
  EXPECT_EQ(engine.animation(), nullptr);
}

TEST_F(EngineTest, RadiusOfTheWindow) {
  TempDirectory dir;
  const std::string path = write_floor_region(dir);
  BlockterraWorld world(path, engine.lib(), engine.texture(), 0, 128);
  EXPECT_NEAR(world.radius(), 32 * std::sqrt(16384.0 + 100 + 100), 1e-9);
  EXPECT_NEAR(world.radius(), 4121, 1);
  EXPECT_THROW(BlockterraWorld(path, engine.lib(), engine.texture(), 50, 10),
               std::invalid_argument);
}

}  // namespace
