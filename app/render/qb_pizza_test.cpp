// test-labels: gl
#include "app/render/qb_pizza.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/render/testing/overlay_scene.h"
#include "app/render/testing/pixel_match.h"
#include "app/render/testing/screen_atlases.h"
#include "app/render/world_transform.h"
#include "platform/app_paths.h"
#include "platform/sound.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using gl::testing::kAtlasBlue;
using gl::testing::kAtlasMagenta;
using gl::testing::kAtlasWhite;
using gl::testing::kCleared;
using gl::testing::Pixel;

constexpr double kPi = 3.14159265358979323846;
// A slice drawn at half brightness over the disc.
constexpr Pixel kGrey{128, 128, 128, 255};

KeyframePosition at_degrees(double degrees, double distance = 1, double height = 0) {
  const double a = degrees * kPi / 180;
  return {distance * std::cos(a), height, distance * std::sin(a)};
}

// A disc of side 374 centred on (320, 480) of a 640 x 960 viewport, fed the key frames, the
// plane's lie and the camera pose the test sets.
class PizzaTest : public ::testing::Test {
 protected:
  PizzaTest() : scene(640, 960), ui3(gl::testing::map_builder_atlas()) {
    VexelCalls sdk;
    sdk.keyframe_positions = [this] { return positions; };
    sdk.is_main_plane_horizontal = [this] { return horizontal; };
    pizza = std::make_unique<QbPizza>(&session, "pizza", 320, 480, 374, ui3, &pose, sdk);
  }
  ~PizzaTest() override {
    pizza.reset();
    glDeleteTextures(1, &ui3);
  }

  void frame() {
    scene.clear_and_advance(1.0 / 32);
    pizza->update(1.0 / 32);
    scene.read_back();
  }
  void expect_pixel(int x, int y, const Pixel& want) {
    EXPECT_TRUE(gl::testing::pixel_at(scene, x, y, want));
  }
  // The camera centred at c in the world, looking along the world's axes.
  void put_camera_at(float x, float y, float z) {
    pose = TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-x, -y, -z));
  }
  QbPizza::SliceCounts slices() {
    QbPizza::SliceCounts counts;
    counts.fill(-1);
    pizza->compute_slices(-kPi / 12, 0.1, counts);
    return counts;
  }

  gl::testing::OverlayScene scene;
  GLuint ui3;
  gl::testing::FakeScreenSession session;
  std::vector<KeyframePosition> positions;
  bool horizontal = true;
  TooN::SE3<float> pose;
  std::unique_ptr<QbPizza> pizza;
};

TEST_F(PizzaTest, KeyFramesAreBinnedByTheirDirectionAroundTheVerticalAxis) {
  struct Case {
    bool horizontal;
    int orientation;
    KeyframePosition position;
    int slice;  // -1: counted nowhere
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // On a floor the slices follow atan2(z, x); on a wall the plane's normal (y) takes the
  // floor's x axis for a horizontal placement, and the directions run the other way round.
  const Case cases[] = {
      {true, 0, at_degrees(0), 0},
      {true, 0, at_degrees(14), 0},
      {true, 0, at_degrees(16), 1},
      {true, 0, at_degrees(-14), 0},
      {true, 0, at_degrees(-16), 11},
      {true, 0, at_degrees(90), 3},
      {true, 0, at_degrees(180), 6},
      {true, 0, at_degrees(-90), 9},
      {true, 0, at_degrees(0, 1, 5), 0},  // height plays no part
      {true, 1, at_degrees(90), 3},
      {true, 0, {0.05, 3, 0.05}, -1},  // straight above the centre
      {true, 0, {0.11, 0, 0}, 0},
      {true, 0, {nan, 0, 1}, -1},
      {false, 0, {0, 1, 0}, 0},
      {false, 0, {0, 0, 1}, 9},
      {false, 0, {0, 0, -1}, 3},
      {false, 0, {0, -1, 0}, 6},
      {false, 0, {1, 0, 0}, -1},
      {false, 1, {1, 0, 0}, 0},
      {false, 1, {0, 0, 1}, 9},
      {false, 1, {0, 1, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position[0]) + " " + std::to_string(c.position[1]) + " " +
                 std::to_string(c.position[2]) + (c.horizontal ? " floor" : " wall") +
                 std::to_string(c.orientation));
    horizontal = c.horizontal;
    session.orientation = c.orientation;
    positions = {c.position};
    const QbPizza::SliceCounts counts = slices();
    for (int j = 0; j < QbPizza::kSlices; ++j) {
      EXPECT_EQ(counts[static_cast<std::size_t>(j)], j == c.slice ? 1 : 0) << j;
    }
  }
}

TEST_F(PizzaTest, TheWorldsUpAxisTurnsTheDirections) {
  WorldTransform upright;
  upright.set_up_axis(2);  // a quarter turn about x: y goes to z
  positions = {{0, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(slices()[3], 2);
  WorldTransform reset;  // back to the identity for the other tests
  EXPECT_EQ(slices()[3], 0);
}

TEST_F(PizzaTest, SlicesLightGreyThenWhiteAroundTheDisc) {
  // Slice j sits 160.5 pixels from the centre, at 30 j degrees clockwise from straight down.
  positions = {at_degrees(0)};
  for (int i = 0; i < 3; ++i) positions.push_back(at_degrees(90));
  for (int i = 0; i < 2; ++i) positions.push_back(at_degrees(180));
  frame();
  expect_pixel(320, 640, kGrey);
  expect_pixel(160, 480, kAtlasWhite);
  expect_pixel(320, 320, kGrey);
  expect_pixel(480, 480, kAtlasBlue);  // slice 9 has no key frame
  expect_pixel(320, 400, kAtlasBlue);  // the whole disc on a floor
  EXPECT_EQ(pizza->filled_slices(), 1);
}

TEST_F(PizzaTest, OnAWallOnlyTheLowerHalfShowsUntilAnUpperSliceIsSeen) {
  horizontal = false;
  frame();
  frame();  // the cut shows from the frame after the one that saw it
  expect_pixel(320, 400, kCleared);
  expect_pixel(320, 560, kAtlasBlue);
  expect_pixel(320, 480, kAtlasMagenta);  // the camera is at the centre
  EXPECT_EQ(pizza->find_view("QbPizza background")->texture_rect().y, 613 + 187);

  positions = {{0, 0, 1}};  // slice 9, lower half
  frame();
  frame();
  expect_pixel(320, 400, kCleared);
  positions = {{0, -1, 0}};  // slice 6, straight up
  frame();
  frame();
  expect_pixel(320, 400, kAtlasBlue);
  expect_pixel(320, 320, kGrey);
}

TEST_F(PizzaTest, TheMarkerStandsOnTheRimTowardsTheCamera) {
  struct Case {
    bool horizontal;
    Vec3f camera;
    int x, y;  // a pixel of the marker
  };
  // The marker's centre is 212.5 pixels from the disc's centre, or on it when the camera is
  // over the centre.
  const Case cases[] = {
      {true, {2, 1, 0}, 320, 692},     {true, {0, 1, 2}, 108, 480},  {true, {-2, 1, 0}, 320, 268},
      {true, {0.05f, 3, 0}, 320, 480}, {false, {0, 2, 0}, 320, 692}, {false, {0, 0, 2}, 532, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y));
    horizontal = c.horizontal;
    put_camera_at(c.camera[0], c.camera[1], c.camera[2]);
    frame();
    expect_pixel(c.x, c.y, kAtlasMagenta);
  }
}

TEST_F(PizzaTest, EveryWhiteSliceAfterTheFirstPopsOnce) {
  platform::RecordingShell shell;
  util::testing::TempDirectory resources;
  platform::set_resources_folder(resources.path());
  util::testing::write_text_file(resources.file("pop.wav"), "RIFF");
  platform::sound_load_pop();
  const auto pops = [&] {
    int n = 0;
    for (const auto& call : shell.calls) n += call.operation == "play_sound";
    return n;
  };
  const auto white = [](std::vector<KeyframePosition>& to, double degrees) {
    for (int i = 0; i < 3; ++i) to.push_back(at_degrees(degrees, 1 + i));
  };

  white(positions, 0);
  frame();
  EXPECT_EQ(pizza->filled_slices(), 1);
  EXPECT_EQ(pops(), 0);
  // Two more in one frame, and a grey one.
  white(positions, 90);
  white(positions, 180);
  positions.push_back(at_degrees(-90));
  frame();
  EXPECT_EQ(pizza->filled_slices(), 3);
  EXPECT_EQ(pops(), 2);
  frame();
  EXPECT_EQ(pops(), 2);
  // The count never goes down, so slices seen again are no news.
  const std::vector<KeyframePosition> all = positions;
  positions.resize(3);
  frame();
  EXPECT_EQ(pizza->filled_slices(), 3);
  positions = all;
  frame();
  EXPECT_EQ(pops(), 2);
  white(positions, -90);
  frame();
  EXPECT_EQ(pizza->filled_slices(), 4);
  EXPECT_EQ(pops(), 3);

  platform::set_resources_folder("");
  platform::sound_load_pop();
}

}  // namespace
