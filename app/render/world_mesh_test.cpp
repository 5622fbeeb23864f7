// test-labels: gl
#include "app/render/world_mesh.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include "app/render/testing/gl_test_scene.h"
#include "app/world/chunk_mesher.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"

namespace gl {
namespace {

using gl::testing::GlTestScene;
using gl::testing::key_atlas;
using gl::testing::key_tile;
using Ranges = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Traces the ties: (1, 1, 0.5) ties x with y and goes to y's group 4, while (1, 1, 1) and the zero
// vector both go to z's group 2.
TEST(WorldMesh, SkippedGroupFollowsTheDominantAxisTiesToTheLater) {
  const struct {
    double x, y, z;
    int k;
  } cases[] = {{1, 1, 0.5, 4}, {-2, 1, 1, 1},  {3, 1, 1, 0}, {0, -2, 1, 5},      {1, 1, 1, 2},
               {1, 1, 0, 4},   {-1, 0, -1, 3}, {0, 0, 0, 2}, {0.5, 0.1, -0.2, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(skipped_group(c.x, c.y, c.z), c.k) << c.x << "," << c.y << "," << c.z;
}

TEST(WorldMesh, RangesLeaveOutOneGroup) {
  // 12 direct vertices, then groups of 6, 0, 12, 6, 6, 6 vertices.
  const std::array<std::int32_t, 6> start{12, 18, 18, 30, 36, 42};
  // Group 1 is empty, so group 2 starts where group 1 does.
  const std::array<std::int32_t, 6> count{6, 0, 12, 6, 6, 6};
  const struct {
    int k;
    Ranges ranges;
  } cases[] = {
      {0, {{0, 12}, {18, 30}}}, {1, {{0, 18}, {18, 30}}}, {2, {{0, 18}, {30, 18}}},
      {4, {{0, 36}, {42, 6}}},  {5, {{0, 42}}},
  };
  // For k = 1 the empty group splits the layer at 18 into (0, 18) and (18, 30). For k = 5 nothing
  // follows, so only (0, 42) remains.
  for (const auto& c : cases) EXPECT_EQ(ranges_without_group(start, count, c.k), c.ranges) << c.k;
  const std::array<std::int32_t, 6> none{};
  // All-zero starts and counts leave nothing before or after group 0, so no range is returned.
  EXPECT_EQ(ranges_without_group(none, none, 0), Ranges{});
}

TEST(MeshBuffer, RangesAreCutIntoBatches) {
  // A range is cut into pieces of at most the batch size, with the rest in the last piece; a zero
  // count gives no piece.
  EXPECT_EQ(draw_batches(0, 20000, 9000), (Ranges{{0, 9000}, {9000, 9000}, {18000, 2000}}));
  EXPECT_EQ(draw_batches(30, 9000, 9000), (Ranges{{30, 9000}}));
  EXPECT_EQ(draw_batches(0, 0, 9000), Ranges{});
}

// A lone stone block at mesh cell (8, 0, 8) in a world mesh with the key atlas.
class LoneStone : public ::testing::Test {
 protected:
  // The fixture never calls upload itself. The expected upload lines are captured around the first
  // draw.
  LoneStone() : scene(16, 16) {
    nbt::ChunkFixture f;
    f.set_block(8, 0, 8, 1);
    auto chunk = world_testing::load_fixture_chunk(f);
    ChunkMesher mesher(world_testing::shipped_block_table(), mesh.layer_arrays(), 0, 255);
    mesher.mesh_chunk(*chunk, 0, 0, false);
    mesher.flush();
    mesh.set_texture(key_atlas());
    // The +z face spans x 512..576, y 0..64 at z = 576; look at it along -z.
    scene.use_mesh_projection(512, 576, 0, 64);
  }

  // Clears the scene, draws for the view direction (vx, vy, vz) and returns the centre pixel of
  // the 16 x 16 scene.
  std::array<int, 4> centre_after_drawing(double vx, double vy, double vz) {
    scene.clear();
    mesh.draw(vx, vy, vz);
    scene.read_back();
    return scene.pixel(8, 8);
  }

  // Every draw must leave no array buffer bound, colour arrays, blending and alpha test off, and
  // no GL error pending.
  void expect_clean_state() {
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  GlTestScene scene;
  WorldMesh mesh;
};

TEST_F(LoneStone, FaceShowsItsTileAndTheFacingGroupIsSkipped) {
  ::testing::internal::CaptureStdout();
  // Looking along -z skips group 3, so the +z face toward the camera is drawn.
  const std::array<int, 4> front = centre_after_drawing(0, 0, -1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Only the solid layer holds anything: one upload line pair.
  EXPECT_EQ(out, "Creating buffer with 36 verts.\n# of triangles: 12\n");
  // Stone's tile (1, 0), lit at full sky light, z faces darkened to 0.9.
  EXPECT_EQ(key_tile(front, 0.9f), (std::array<int, 2>{1, 0}));
  EXPECT_NEAR(front[0], (8 + 16) * 0.9, 2);
  expect_clean_state();
  // Only the solid layer had vertices, so only it is uploaded. The upload empties its vertex
  // array, which is why draw reads the group ranges first.
  EXPECT_TRUE(mesh.buffer(kLayerSolid).uploaded());
  EXPECT_FALSE(mesh.buffer(kLayerCross).uploaded());
  EXPECT_TRUE(mesh.buffer(kLayerSolid).arrays.vertices.empty());

  // Looking along +z skips the +z group: nothing faces the viewer any more.
  EXPECT_EQ(centre_after_drawing(0, 0, 1), (std::array<int, 4>{0, 0, 0, 255}));
  expect_clean_state();
}

// A null mapping must still leave the tile on screen. The extension table is restored right after
// drawing so later tests see the real one.
TEST_F(LoneStone, UploadFallsBackWhenMappingFails) {
  Extensions& e = extensions();
  const Extensions saved = e;
  e.map_buffer = [](GLenum, GLenum) -> void* { return nullptr; };
  ::testing::internal::CaptureStdout();
  const std::array<int, 4> px = centre_after_drawing(0, 0, -1);
  ::testing::internal::GetCapturedStdout();
  e = saved;
  EXPECT_EQ(key_tile(px, 0.9f), (std::array<int, 2>{1, 0}));
  expect_clean_state();
}

TEST_F(LoneStone, UploadGivesUpOnUnmapFailuresAfterAFewTries) {
  Extensions& e = extensions();
  const Extensions saved = e;
  // A captureless lambda is needed to convert to the function-pointer type, so the counter and the
  // real unmap have to be statics.
  static int unmaps = 0;
  unmaps = 0;
  // Unmap for real so GL stays consistent, but report failure every time.
  static PFNGLUNMAPBUFFEROESPROC real_unmap = saved.unmap_buffer;
  // Reassigned on every run, because a static initialiser runs only once.
  real_unmap = saved.unmap_buffer;
  e.unmap_buffer = [](GLenum target) -> GLboolean {
    ++unmaps;
    real_unmap(target);
    return GL_FALSE;
  };
  ::testing::internal::CaptureStdout();
  const std::array<int, 4> px = centre_after_drawing(0, 0, -1);
  ::testing::internal::GetCapturedStdout();
  e = saved;
  EXPECT_EQ(unmaps, 6);  // three tries for each of the two buffers
  EXPECT_EQ(key_tile(px, 0.9f), (std::array<int, 2>{1, 0}));
  expect_clean_state();
}

// With vertex array objects marked unusable, drawing must still show the tile and leave the same
// clean state.
TEST_F(LoneStone, DrawsWithoutVertexArrayObjects) {
  Extensions& e = extensions();
  const bool saved = e.vertex_arrays_usable;
  e.vertex_arrays_usable = false;
  ::testing::internal::CaptureStdout();
  const std::array<int, 4> px = centre_after_drawing(0, 0, -1);
  ::testing::internal::GetCapturedStdout();
  e.vertex_arrays_usable = saved;
  EXPECT_EQ(key_tile(px, 0.9f), (std::array<int, 2>{1, 0}));
  expect_clean_state();
}

// An empty buffer prints nothing on upload or draw and stays not uploaded, even when draw asks for
// 100 vertices.
TEST(MeshBuffer, EmptyLayerIsNeitherUploadedNorDrawn) {
  GlTestScene scene(4, 4);
  MeshBuffer b;
  ::testing::internal::CaptureStdout();
  b.upload();
  b.draw(0, 100, kDrawBatch);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(b.uploaded());
  EXPECT_EQ(b.vertex_count(), 0);
}

}  // namespace
}  // namespace gl
