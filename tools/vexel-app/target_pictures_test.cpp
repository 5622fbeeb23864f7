// test-labels: gl slow
// A creation opened on an image target, as a user meets it: the application object on the
// real SDK and Mesa, the creation's link (with the picture's address) opened before the first
// camera frame, the world and the picture's descriptor served by a loopback service, and a
// synthetic camera sequence of a table with the picture lying on it. The SDK must find the
// picture, and the creation must be drawn on it: in the hole of the picture's size (the small
// size) or standing on it (the full size), both where the picture lies by the sequence's
// ground truth. The placement screen's panels and its height slider then change it. Each
// frame is checked whole against what the screen's views draw. With VEXEL_SCREENS_DIR set,
// each picture is written there as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/service_protocol.h"
#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/screen_shots.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/core/uri_command.h"
#include "app/render/blockterra_world.h"
#include "app/render/point_sprites.h"
#include "app/render/tervala_ui_view.h"
#include "app/render/world_transform.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"
#include "sdk/tracking/testing/target_scene.h"

namespace {

using core_testing::Shot;
using gl::testing::image_layer;
using gl::testing::Layer;
using gl::testing::Rgba8Image;

constexpr int kW = 320, kH = 480;  // the app program's view, one pixel a point (S = 1)
constexpr char kImageUrl[] = "http://images.test/poster.png";
// The world: generated terrain in the middle 2 x 2 chunks of its window, heights 40 to 128.
const core_testing::TerrainBox kTerrain{4 * 1024, 6 * 1024, (128 - 40 + 1) * 64.0f};
// The picture lying on the table: 240 x 180 pixels over 0.24 x 0.18 m, centred 10 cm in front of
// the table's middle.
constexpr int kPosterWidth = 240, kPosterHeight = 180;
constexpr double kPosterWidthM = 0.24, kPosterHeightM = 0.18, kPosterCentreYM = -0.1;
// The screen has faded in (0.3 s) and whatever fades after a tap has settled.
constexpr int kSettled = 15;

std::atomic<double> g_now{1.0};

platform::SyntheticSequenceOptions poster_sequence() {
  platform::SyntheticSequenceOptions o;
  o.frame_count = 600;
  o.path.hold = platform::PhoneHold::upright;  // as the app is held
  o.path.amplitude_m = 0.05;
  o.noise_sigma = 1;
  platform::SceneOptions::Poster p;
  p.width = kPosterWidth;
  p.height = kPosterHeight;
  // Nearer the camera than the table's middle, so that it looks down into the hole.
  p.centre_y_m = kPosterCentreYM;
  p.width_m = kPosterWidthM;
  p.height_m = kPosterHeightM;
  p.pixels = slam::testing::target_picture(p.width, p.height, 7);
  o.scene.posters.push_back(p);
  return o;
}

// An axis-aligned screen rectangle: x0, y0, x1, y1.
using Rect = std::array<float, 4>;

Rect bounds(const std::vector<std::array<float, 2>>& points) {
  Rect r{1e9f, 1e9f, -1e9f, -1e9f};
  for (const auto& p : points) {
    r = {std::min(r[0], p[0]), std::min(r[1], p[1]), std::max(r[2], p[0]), std::max(r[3], p[1])};
  }
  return r;
}

struct Picture {
  Shot shot;
  Rgba8Image without_world;             // the scene again with the creation hidden
  Rect hole{};                          // the hole of the picture's size, through the tracked pose
  Rect poster{};                        // the picture by the ground truth
  std::array<float, 2> world_middle{};  // the middle of the terrain's ground on screen
  bool backdrop = false;
  float world_y = 0;  // the placement's height, mesh units
};

class TargetWalk {
 public:
  TargetWalk();
  ~TargetWalk();

  std::map<std::string, Picture> pictures;
  std::string stopped;
  Rgba8Image ui2, ui3;

 private:
  void walk();
  void frame();
  bool frames_until(const std::function<bool()>& done, int max);
  std::string screen() const;
  void tap(float x, float y);
  void capture(const std::string& name, const std::vector<Layer>& layers);
  // The placement screen with the size panel and, when shown, the orientation panel and the
  // slider.
  std::vector<Layer> placement_screen(bool inset, bool rotation_panel, bool vertical) const;
  Rect poster_by_truth() const;

  core_testing::SequenceFrames frames_;
  std::unique_ptr<service_testing::ServiceTestBed> bed_;
  std::unique_ptr<gl::GlContext> context_;
  platform::RecordingShell shell_;
  std::unique_ptr<Tervala> app_;
  int screen_frames_ = 0;
  std::string last_screen_;
};

TargetWalk::TargetWalk() : frames_(poster_sequence()) {
  static vision::ScopedMediaClock* const clock =
      new vision::ScopedMediaClock([] { return g_now.load(); });
  (void)clock;
  ui2 = gl::testing::premultiplied(
      gl::testing::read_png_image(world_testing::resource_dir() + "ui2.png"));
  ui3 = gl::testing::premultiplied(
      gl::testing::read_png_image(world_testing::resource_dir() + "ui3.png"));
  walk();
}

TargetWalk::~TargetWalk() {
  app_.reset();
  network::testing::run_main_loop_for(0.05);
}

std::string TargetWalk::screen() const {
  const QbView* view = app_->session() ? app_->session()->touch_view() : nullptr;
  return view ? view->name() : "";
}

void TargetWalk::frame() {
  g_now = frames_.next_time();
  frames_.run(*app_, *context_);
  network::testing::run_main_loop_for(0.001);
  const std::string name = screen();
  screen_frames_ = name == last_screen_ ? screen_frames_ + 1 : 1;
  last_screen_ = name;
}

bool TargetWalk::frames_until(const std::function<bool()>& done, int max) {
  for (int n = 0; n < max; ++n) {
    if (done()) return true;
    frame();
  }
  return done();
}

void TargetWalk::tap(float x, float y) {
  app_->on_touch_began(x, y);
  app_->on_touch_ended(x, y);
  screen_frames_ = 0;
}

void TargetWalk::walk() {
  bed_ = std::make_unique<service_testing::ServiceTestBed>();
  bed_->server.script(service_testing::kWorldPath,
                      service_testing::record_reply(R"({"ymin":40,"ymax":128})"));
  std::vector<unsigned char> region;
  util::read_regular_file(
      core_testing::write_terrain_region(bed_->documents.file("terrain.mca"), 2), region);
  bed_->server.script(service_testing::kModelPath,
                      service_testing::body_reply(std::string(region.begin(), region.end())));
  const std::vector<unsigned char>& pixels = frames_.options().scene.posters[0].pixels;
  const std::vector<unsigned char> descriptor =
      slam::testing::write_descriptor_file(slam::testing::make_descriptor_file(
          vision::ImageSlice<const unsigned char>(pixels.data(), kPosterWidth, kPosterHeight), 1000,
          0));
  bed_->server.script(service_testing::kTrainerPath, service_testing::body_reply(std::string(
                                                         descriptor.begin(), descriptor.end())));
  context_ = std::make_unique<gl::GlContext>(kW, kH);
  app_ = std::make_unique<Tervala>(&shell_, world_testing::resource_dir(), bed_->documents.path(),
                                   1.0);

  // The launch link, before the first camera frame, as the app program opens it.
  URICommand link("world", "w1", "open");
  link.parameters["image"] = kImageUrl;
  app_->handle_uri_command(link);
  if (!network::testing::run_main_loop_until([&] { return app_->session() != nullptr; }, 60)) {
    stopped = "the creation did not open";
    return;
  }
  // Found and tracked: the creation, small, in its hole in the picture.
  if (!frames_until(
          [&] {
            return screen() == "world_placement" && screen_frames_ > kSettled &&
                   vexel_get_state() == 7 && !app_->engine().animation();
          },
          300)) {
    stopped = "the creation was never shown on the picture (SDK state " +
              std::to_string(vexel_get_state()) + ", screen \"" + screen() + "\")";
    return;
  }
  capture("image_target", placement_screen(true, true, false));

  // FULL: the creation stands on the picture at its full size; the orientation panel and
  // the slider go.
  tap(61 + 30, 74 + 7);
  if (!frames_until([&] { return screen_frames_ > kSettled && vexel_get_state() == 7; }, 60)) {
    stopped = "lost the picture after FULL";
    return;
  }
  capture("image_target_full", placement_screen(false, false, false));

  // SMALL again, then UPRIGHT: the creation stands up in the hole.
  tap(10 + 20, 74 + 7);
  frames_until([&] { return screen_frames_ > kSettled; }, 30);
  tap(239 + 33, 74 + 7);
  if (!frames_until([&] { return screen_frames_ > kSettled && vexel_get_state() == 7; }, 60)) {
    stopped = "lost the picture after UPRIGHT";
    return;
  }
  capture("image_target_upright", placement_screen(true, true, true));

  // FLAT, then a drag up the height slider raises the creation in its hole.
  tap(150 + 39, 74 + 7);
  frames_until([&] { return screen_frames_ > kSettled; }, 30);
  const float x = 25, y0 = 330, lift = 60;
  app_->on_touch_began(x, y0);
  for (int k = 0; k <= 6; ++k) {
    app_->on_pan_gesture(x, y0 - lift * k / 6, 0, -lift * k / 6, false);
    frame();
  }
  app_->on_pan_gesture(x, y0 - lift, 0, -lift, true);
  app_->on_touch_ended(x, y0 - lift);
  screen_frames_ = 0;
  if (!frames_until([&] { return screen_frames_ > kSettled && vexel_get_state() == 7; }, 60)) {
    stopped = "lost the picture after the slider";
    return;
  }
  // The first gesture slid the instruction bar away.
  std::vector<Layer> layers = placement_screen(true, true, false);
  for (Layer& l : layers) {
    if (l.name == "info_bg" || l.name == "place_info") l.y += 97;
  }
  capture("image_target_raised", layers);
}

Rect TargetWalk::poster_by_truth() const {
  const platform::SyntheticSequence& sequence = frames_.sequence();
  const TooN::SE3<double> world_to_camera =
      sequence.frame_pose_camera_to_world(frames_.index() - 1).inverse();
  const vexel_context c = vexel_get_context();
  std::vector<std::array<float, 2>> corners;
  for (int k = 0; k < 4; ++k) {
    const TooN::Vector<3> corner =
        TooN::makeVector((k & 1 ? 0.5 : -0.5) * kPosterWidthM,
                         kPosterCentreYM + (k & 2 ? 0.5 : -0.5) * kPosterHeightM, 0.0);
    const TooN::Vector<2> video = sequence.camera().project(world_to_camera * corner);
    // The app shows the video turned a quarter, cropped to the view (vexel_viewport_to_video
    // undone).
    const double vw = c.video_width, vh = c.video_height;
    const float sx =
        static_cast<float>(((vh - c.video_crop_y) - video[1]) * kW / (vh - 2.0 * c.video_crop_y));
    const float sy = static_cast<float>(kH - ((vw - c.video_crop_x) - video[0]) * kH /
                                                 (vw - 2.0 * c.video_crop_x));
    corners.push_back({sx, sy});
  }
  return bounds(corners);
}

void TargetWalk::capture(const std::string& name, const std::vector<Layer>& layers) {
  Picture& p = pictures[name];
  core_testing::shoot(*app_, *context_, frames_.bgra(), name, p.shot);
  p.shot.layers = layers;
  app_->engine().hide_world();
  app_->on_camera_frame(frames_.bgra().data());
  context_->bind_framebuffer();
  app_->clear_frame();
  app_->draw_camera_feed();
  app_->renderer().render();
  p.without_world = core_testing::read_frame(*context_);
  app_->renderer().begin_ui();
  app_->renderer().end_ui();
  app_->engine().show_world(false);
  p.shot.has_world = core_testing::world_rect(*app_, kTerrain, kW, kH, p.shot.world_rect);
  p.poster = poster_by_truth();
  const Renderer& r = app_->renderer();
  const std::pair<double, double> e = image_target_extent();
  std::vector<std::array<float, 2>> corners;
  for (int k = 0; k < 4; ++k) {
    std::array<float, 2> s{};
    if (core_testing::on_screen(
            r.projection_matrix(), r.camera_matrix(),
            {(k & 1 ? 0.5 : -0.5) * e.first, 0, (k & 2 ? 0.5 : -0.5) * e.second, 1}, kW, kH, s)) {
      corners.push_back(s);
    }
  }
  p.hole = bounds(corners);
  const std::shared_ptr<BlockterraWorld>& world = app_->engine().world();
  p.backdrop = r.render_backdrop;
  p.world_y = world ? world->transform().position()[1] : 0;
  if (world) {
    const float middle = (kTerrain.first + kTerrain.end) / 2;
    std::array<double, 4> sdk =
        core_testing::times(world->transform().matrix(), {middle, 0, middle, 1});
    for (int k = 0; k < 3; ++k) sdk[k] /= 3200;
    core_testing::on_screen(r.projection_matrix(), r.camera_matrix(), sdk, kW, kH, p.world_middle);
  }
}

std::vector<Layer> TargetWalk::placement_screen(bool inset, bool rotation_panel,
                                                bool vertical) const {
  std::vector<Layer> layers;
  const float info = kH - 49 - 97;
  layers.push_back(image_layer("info_bg", ui3, 1, 318, 4, 194, 0, info, kW, 97));
  layers.push_back(
      image_layer("place_info", ui3, 510, 23, 510, 136, (kW - 255) / 2.0f, info + 20, 255, 68));
  layers.push_back(image_layer("posrot_bg", ui2, 5, 5, 4, 4, 0, 44, kW, 62));
  layers.push_back(image_layer("pos_title", ui3, 3, 540, 100, 20, 10, 54, 50, 10));
  layers.push_back(image_layer("btn_inset", ui3, 4, 564, 82, 30, 10, 74, 41, 15, inset ? 1 : 0.5f));
  layers.push_back(
      image_layer("btn_normal", ui3, 99, 564, 120, 30, 61, 74, 60, 15, inset ? 0.5f : 1));
  if (rotation_panel) {
    layers.push_back(image_layer("rot_title", ui3, 110, 540, 106, 20, 150, 54, 53, 10));
    layers.push_back(image_layer("btn_horizontal", ui3, 229, 564, 158, 30, 150, 74, 79, 15,
                                 vertical ? 0.5f : 1));
    layers.push_back(
        image_layer("btn_vertical", ui3, 396, 564, 134, 30, 239, 74, 67, 15, vertical ? 1 : 0.5f));
    // The slider from below the top bar to above the capture footer (T = 111, L = 280).
    layers.push_back(image_layer("vertical_slider", ui2, 5, 5, 4, 4, 5, 111, 40, 280, 0.7f));
    layers.push_back(image_layer("v_slider_text", ui3, 1, 597, 30, 312, 5 + 12, 111 + 62, 15, 156));
  }
  const float footer = kH - 56, button = (kW - 102) / 2, hint = (button - 91) / 2;
  layers.push_back(image_layer("screenshot_footer", ui3, 22, 400, 2, 112, 0, footer, kW, 56));
  layers.push_back(
      image_layer("btn_capture_snapshot", ui3, 93, 340, 204, 84, button, footer + 12, 102, 42));
  layers.push_back(image_layer("hint_share", ui3, 510, 798, 182, 72, hint, footer + 13, 91, 36));
  return layers;
}

// Pixels where two frames differ, inside and outside a rectangle (with slack).
std::array<int, 2> changed(const Rgba8Image& a, const Rgba8Image& b, const Rect& r, float slack) {
  std::array<int, 2> counts{};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!core_testing::differs(a, b, x, y, 6)) continue;
      const bool in = x + 0.5f >= r[0] - slack && x + 0.5f <= r[2] + slack &&
                      y + 0.5f >= r[1] - slack && y + 0.5f <= r[3] + slack;
      ++counts[in ? 0 : 1];
    }
  }
  return counts;
}

float area(const Rect& r) {
  return std::max(0.0f, r[2] - r[0]) * std::max(0.0f, r[3] - r[1]);
}

class TargetPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { walk_ = new TargetWalk(); }
  static void TearDownTestSuite() {
    delete walk_;
    walk_ = nullptr;
  }
  static const Picture* picture(const std::string& name) {
    const auto found = walk_->pictures.find(name);
    if (found != walk_->pictures.end()) return &found->second;
    ADD_FAILURE() << "the walk never showed " << name << ": " << walk_->stopped;
    return nullptr;
  }
  // The hole the SDK's pose puts the picture in lies where the picture is.
  static void expect_hole_on_poster(const Picture& p) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(p.hole[k], p.poster[k], 6) << "edge " << k;
    }
  }
  // The hole with its box fills the picture's place and nothing shows outside it (the
  // surface around the hole hides what lies below it); of the hole, the creation covers at
  // least `shown` of its area. Half a picture's width down, seen at this slant, it shows
  // little until it stands up or is raised.
  static void expect_in_hole(const Picture& p, float shown) {
    EXPECT_TRUE(p.backdrop);
    const std::array<int, 2> counts = changed(p.shot.scene, p.shot.camera, p.hole, 3);
    EXPECT_EQ(counts[1], 0) << "drawn outside the hole (" << p.hole[0] << ", " << p.hole[1] << ")-("
                            << p.hole[2] << ", " << p.hole[3] << ")";
    EXPECT_GT(counts[0], area(p.hole) * 0.8f);
    const std::array<int, 2> world = changed(p.shot.scene, p.without_world, p.hole, 0);
    EXPECT_EQ(world[1], 0) << "the creation outside the hole";
    EXPECT_GT(world[0], area(p.hole) * shown) << "the creation hardly shows in the hole";
  }
  static TargetWalk* walk_;
};

TargetWalk* TargetPictures::walk_ = nullptr;

TEST_F(TargetPictures, TheCreationOpensSmallInAHoleInTheFoundPicture) {
  const Picture* p = picture("image_target");
  if (!p) return;
  EXPECT_TRUE(frame_matches(p->shot.drawn, p->shot.scene, p->shot.layers));
  expect_hole_on_poster(*p);
  expect_in_hole(*p, 0.002f);
}

// FULL: no hole, the creation stands on the picture, its middle on the picture's.
TEST_F(TargetPictures, FullSizeStandsTheCreationOnThePicture) {
  const Picture* p = picture("image_target_full");
  if (!p) return;
  EXPECT_TRUE(frame_matches(p->shot.drawn, p->shot.scene, p->shot.layers));
  EXPECT_FALSE(p->backdrop);
  core_testing::expect_world_in_place(p->shot);
  const Rect& poster = p->poster;
  EXPECT_NEAR(p->world_middle[0], (poster[0] + poster[2]) / 2, (poster[2] - poster[0]) / 4);
  EXPECT_NEAR(p->world_middle[1], (poster[1] + poster[3]) / 2, (poster[3] - poster[1]) / 4);
}

TEST_F(TargetPictures, UprightStandsTheCreationUpInItsHole) {
  const Picture* p = picture("image_target_upright");
  if (!p) return;
  EXPECT_TRUE(frame_matches(p->shot.drawn, p->shot.scene, p->shot.layers));
  expect_hole_on_poster(*p);
  expect_in_hole(*p, 0.02f);
}

// 60 points up the slider lift the creation by 0.001 of the drag a point, in SDK units.
TEST_F(TargetPictures, TheHeightSliderRaisesTheCreationInItsHole) {
  const Picture* before = picture("image_target");
  const Picture* p = picture("image_target_raised");
  if (!before || !p) return;
  EXPECT_TRUE(frame_matches(p->shot.drawn, p->shot.scene, p->shot.layers));
  EXPECT_NEAR(p->world_y - before->world_y, 60 * 0.001f * 3200, 1);
  expect_hole_on_poster(*p);
  expect_in_hole(*p, 0.1f);
}

}  // namespace
