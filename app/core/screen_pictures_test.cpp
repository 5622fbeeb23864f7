// test-labels: gl slow
// The app's own frames, screen by screen, as a user meets them: the application object on the
// real SDK and Mesa with the shipped overlay atlases, a creation opened by its link before the
// first camera frame (as the app program does), synthetic camera frames, and one walk through
// every screen: initialization, placement, map builder, screenshots, the world viewer, and the
// two tracking overlays. Each screen's frame is checked whole against what its views draw
// (frame_model.h): every pixel is the scene or what a view puts there. The world must stand in
// the rectangle its placement and the tracked pose give, and the map's points must be small
// dots. With VEXEL_SCREENS_DIR set, each screen's frame is also written there as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/download_placed_world_task.h"
#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/screen_shots.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/render/blockterra_world.h"
#include "app/render/tervala_ui_view.h"
#include "app/render/testing/frame_model.h"
#include "app/render/world_transform.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"

namespace {

using core_testing::Mat4;
using core_testing::times;
using gl::testing::image_layer;
using gl::testing::Layer;
using gl::testing::Rgba8Image;
using gl::testing::turned_layer;

constexpr int kW = 320, kH = 480;  // the app program's view, where one pixel is one point
constexpr double kPi = 3.14159265358979323846;
// The world: generated terrain in the middle 2 x 2 chunks of its window, heights 40 to 128.
constexpr int kYmin = 40, kYmax = 128;
constexpr float kTerrainFirst = 4 * 1024, kTerrainEnd = 6 * 1024;  // mesh units
// The bars' orange: the warning view's colour (1, 0.5, 0) twice over.
constexpr float kBarGreen = 0.25f;

// The views animate on the media clock: here the camera frames' time, 1/30 s a frame, so that
// a fade has ended after a known number of frames. The mapper's threads read it too.
std::atomic<double> g_now{1.0};

// One screen's frame (core_testing::Shot) and, on the map builder, where the map's points and
// the drawn axes are on screen.
struct Shot : core_testing::Shot {
  std::vector<std::array<float, 2>> points;  // the map's points on screen
  std::vector<std::array<float, 2>> axes;    // samples along the drawn axes
};

const core_testing::TerrainBox kTerrain{kTerrainFirst, kTerrainEnd, (kYmax - kYmin + 1) * 64.0f};

bool on_screen(const Mat4& projection, const Mat4& modelview, const std::array<double, 4>& p,
               std::array<float, 2>& out) {
  return core_testing::on_screen(projection, modelview, p, kW, kH, out);
}

// How far a bar comes in (0 to 0.8 of its thickness) for a coverage gap.
float bar_level(double gap) {
  if (!(gap >= 0)) return 0;
  if (gap > 1) return 0.8f;
  return static_cast<float>(gap * 0.8f);
}

class ScreenWalk {
 public:
  ScreenWalk();
  ~ScreenWalk();

  std::map<std::string, Shot> shots;
  std::string stopped;  // why the walk ended early, "" when it went all the way
  Rgba8Image ui2, ui3;

 private:
  void walk();
  // One camera frame as the shell runs it; with a wall, the camera sees a flat grey wall.
  void frame(bool wall = false);
  // Frames until done() holds; false after max frames.
  bool frames_until(const std::function<bool()>& done, int max);
  TervalaSession& session() const;
  std::string screen() const;
  void capture(const std::string& name, std::vector<Layer> layers);
  // What the views draw: the edge warnings over a view of that height, the placement screen,
  // and the capture widget of the screenshot screens.
  std::vector<Layer> tracker_warning(float view_height) const;
  std::vector<Layer> placement_screen() const;
  std::vector<Layer> capture_view(bool capture_enabled, bool share_hint, bool add_hint) const;
  void add_world(Shot& shot) const;
  // How much of the view the world's rectangle covers, square pixels.
  float world_area() const;
  // Where the middle of the world's meshed chunks, on its ground, is on screen.
  bool world_centre(std::array<float, 2>& out) const;
  void add_points(Shot& shot) const;

  core_testing::SequenceFrames frames_;
  std::unique_ptr<service_testing::ServiceTestBed> bed_;
  std::unique_ptr<gl::GlContext> context_;
  platform::RecordingShell shell_;
  std::unique_ptr<Tervala> app_;
  int screen_frames_ = 0;  // frames the current screen has been shown for
  std::string last_screen_;
  bool info_hidden_ = false;  // a gesture slid the placement screen's instruction bar away
  double dots_angle_ = 0;     // degrees the relocalisation dots have turned in this session
  const SessionInterface* dots_session_ = nullptr;
};

platform::SyntheticSequenceOptions walk_sequence() {
  platform::SyntheticSequenceOptions o = core_testing::small_sequence(600);
  // Wide enough that the camera comes to look past the map, which the edge warnings show.
  o.path.amplitude_m = 0.35;
  o.path.hold = platform::PhoneHold::upright;  // as the app is held
  return o;
}

ScreenWalk::ScreenWalk() : frames_(walk_sequence()) {
  // In place for good: the SDK's threads may still read it after the walk.
  static vision::ScopedMediaClock* const clock =
      new vision::ScopedMediaClock([] { return g_now.load(); });
  (void)clock;
  // As the app loads them: the shell decodes images with their colours premultiplied.
  ui2 = gl::testing::premultiplied(
      gl::testing::read_png_image(world_testing::resource_dir() + "ui2.png"));
  ui3 = gl::testing::premultiplied(
      gl::testing::read_png_image(world_testing::resource_dir() + "ui3.png"));
  walk();
}

ScreenWalk::~ScreenWalk() {
  app_.reset();
  network::testing::run_main_loop_for(0.05);
}

TervalaSession& ScreenWalk::session() const {
  return *dynamic_cast<TervalaSession*>(app_->session().get());
}

std::string ScreenWalk::screen() const {
  const QbView* view = app_->session() ? app_->session()->touch_view() : nullptr;
  return view ? view->name() : "";
}

void ScreenWalk::frame(bool wall) {
  g_now = frames_.next_time();
  frames_.run(*app_, *context_, nullptr, wall);
  // What the main loop has for the core between two camera frames (the load's poll).
  network::testing::run_main_loop_for(0.001);
  // The relocalisation dots turn 90 degrees a second while they are drawn; a new session
  // brings new ones.
  if (app_->session().get() != dots_session_) {
    dots_session_ = app_->session().get();
    dots_angle_ = 0;
  }
  const int state = vexel_get_state();
  if (state == 5 || state == 6) dots_angle_ += 90.0 / 30;
  const std::string name = screen();
  screen_frames_ = name == last_screen_ ? screen_frames_ + 1 : 1;
  last_screen_ = name;
}

bool ScreenWalk::frames_until(const std::function<bool()>& done, int max) {
  for (int n = 0; n < max; ++n) {
    if (done()) return true;
    frame();
  }
  return done();
}

// The screen has faded in (0.3 s) and whatever it fades or moves after a change has settled.
constexpr int kSettled = 15;
// Enough of the world in view for a picture of it, square pixels.
constexpr float kWorldInView = 4000;

void ScreenWalk::walk() {
  bed_ = std::make_unique<service_testing::ServiceTestBed>();
  bed_->server.script("/api/worlds/w1/",
                      service_testing::record_reply(R"({"ymin":40,"ymax":128})"));
  std::vector<unsigned char> region;
  util::read_regular_file(
      core_testing::write_terrain_region(bed_->documents.file("terrain.mca"), 2), region);
  bed_->server.script("/models/w1",
                      service_testing::body_reply(std::string(region.begin(), region.end())));
  context_ = std::make_unique<gl::GlContext>(kW, kH);
  app_ = std::make_unique<Tervala>(&shell_, world_testing::resource_dir(), bed_->documents.path(),
                                   1.0);

  // The launch link opens the creation before the first camera frame, as in the app program;
  // its world is loaded by then, but set up in the SDK only once the first frame has made it.
  app_->handle_uri_command(URICommand("world", "w1", "open"));
  if (!network::testing::run_main_loop_until([&] { return app_->session() != nullptr; }, 60) ||
      app_->is_initialized()) {
    stopped = "the creation did not open before the first frame";
    return;
  }

  // Waiting for a map: the instruction bar with its first step.
  if (!frames_until(
          [&] {
            return !session().loading() && screen() == "initialization" &&
                   screen_frames_ > kSettled;
          },
          120) ||
      vexel_get_state() != 2) {
    stopped = "no initialization screen";
    return;
  }
  std::vector<Layer> layers;
  const float bar = kH - 97;
  layers.push_back(image_layer("steps_bg", ui3, 1, 318, 4, 194, 0, bar, kW, 97));
  layers.push_back(
      image_layer("step1", ui3, 340, 182, 340, 136, (kW - 170) / 2.0f, bar + 20, 170, 68));
  layers.push_back(image_layer("step2", ui3, 680, 182, 340, 136, (kW - 170) / 2.0f + 170, bar + 20,
                               170, 68, 0.2f));
  capture("initialization", layers);

  // A tap starts the map; once it is tracked the creation drops in (40 frames).
  app_->on_touch_began(kW / 2.0, kH / 2.0);
  app_->on_touch_ended(kW / 2.0, kH / 2.0);
  if (!frames_until(
          [&] {
            return screen() == "world_placement" && screen_frames_ > kSettled &&
                   !app_->engine().animation() && vexel_get_state() == 4 &&
                   world_area() > kWorldInView;
          },
          200)) {
    stopped = "the creation was never placed";
    return;
  }
  if (!vexel_is_main_plane_horizontal(g_vexel_instance)) {
    stopped = "the map's plane is not the table";
    return;
  }
  // The user pinches the creation smaller and drags it to the middle of the view; the first
  // gesture slides the instruction bar down out of the way (0.5 s).
  app_->on_pinch_gesture(0.3, false);
  app_->on_pinch_gesture(0.3, true);
  info_hidden_ = true;
  frame();
  std::array<float, 2> from{};
  if (!world_centre(from)) {
    stopped = "the world's middle is behind the camera";
    return;
  }
  const std::array<float, 2> to{kW / 2.0f, kH / 2.0f};
  for (int k = 0; k <= 10; ++k) {
    app_->on_pan_gesture(from[0] + (to[0] - from[0]) * k / 10, from[1] + (to[1] - from[1]) * k / 10,
                         0, 0, false);
    frame();
  }
  app_->on_pan_gesture(to[0], to[1], 0, 0, true);
  screen_frames_ = 0;
  if (!frames_until(
          [&] {
            return screen_frames_ > kSettled && vexel_get_state() == 4 &&
                   world_area() > kWorldInView;
          },
          90)) {
    stopped = "the creation was not in view after it was dragged";
    return;
  }
  capture("world_placement", placement_screen());
  add_world(shots["world_placement"]);

  // The edge warnings: the camera goes on along its path until it looks past one side of the
  // map, and that side's bar comes in. The frame with the widest gap is kept.
  double widest = -1;
  for (int n = 0; n < 90 && widest < 0.4 && vexel_get_state() == 4; ++n) {
    frame();
    const double* gaps = vexel_get_coverage_gaps(g_vexel_instance);
    const double most = std::max({gaps[0], gaps[1], gaps[2], gaps[3]});
    if (most > widest && vexel_get_state() == 4) {
      widest = most;
      capture("tracking_warning", placement_screen());
    }
  }

  // Save: the world goes while the user walks around to improve the map. The disc's slices
  // and its marker are worked out from the map's key frames and the camera; the picture is
  // taken once the instruction has held still for its fade and the map did not change while
  // the frame was drawn.
  app_->on_right_button("Save");
  const bool horizontal = vexel_is_main_plane_horizontal(g_vexel_instance);
  const Mat3d up = up_axis_rotation();
  std::array<int, 12> counts{};
  bool second = false;
  int second_frames = 0;
  const auto count_slices = [&] {
    counts.fill(0);
    for (const auto& [id, pose] : vexel_get_keyframe_poses(g_vexel_instance)) {
      (void)id;
      const TooN::Vector<3> p = pose.get_translation();
      std::array<double, 3> q{};
      for (int r = 0; r < 3; ++r) q[r] = up[r][0] * p[0] + up[r][1] * p[1] + up[r][2] * p[2];
      if (q[0] * q[0] + q[2] * q[2] <= 0.01f) continue;
      double f = (std::atan2(q[2], q[0]) + kPi / 12) / (2 * kPi);
      f -= std::floor(f);
      ++counts[std::min(11, static_cast<int>(12 * f))];
    }
    // The second instruction comes with the fifth white slice or a map past 0.7, for good.
    const int full =
        static_cast<int>(std::count_if(counts.begin(), counts.end(), [](int k) { return k >= 3; }));
    second = second || full >= 5 || vexel_get_map_progress(g_vexel_instance) > 0.7f;
    second_frames = second ? second_frames + 1 : 0;
  };
  if (!frames_until(
          [&] {
            if (screen() != "map_builder") return false;
            count_slices();
            return screen_frames_ > kSettled && (!second || second_frames > 8) &&
                   vexel_get_state() == 4 && app_->last_map_revision() == vexel_get_map_revision();
          },
          120)) {
    stopped = "no map builder";
    return;
  }
  const float bar_top = kH - 97;
  layers.clear();
  layers.push_back(image_layer("info_bg", ui3, 1, 318, 4, 194, 0, bar_top, kW, 97));
  layers.push_back(image_layer(second ? "step2" : "step1", ui3, second ? 510 : 0, second ? 613 : 23,
                               510, 136, (kW - 255) / 2.0f, bar_top + 20, 255, 68));
  const float side = 187, cx = kW / 2, cy = kH / 2;
  bool lower_only = !horizontal;
  for (int j = 4; j <= 8; ++j) lower_only = lower_only && counts[j] == 0;
  if (lower_only) {
    layers.push_back(
        image_layer("disc", ui3, 37, 613 + 187, 374, 187, cx - side / 2, cy, side, side / 2));
  } else {
    layers.push_back(
        image_layer("disc", ui3, 37, 613, 374, 374, cx - side / 2, cy - side / 2, side, side));
  }
  for (int j = 0; j < 12; ++j) {
    if (counts[j] == 0) continue;
    const float b = counts[j] >= 3 ? 1.0f : 0.5f;
    layers.push_back(turned_layer("slice " + std::to_string(j), ui3, 552, 941, 636, 980, cx, cy, 42,
                                  19.5f, side / 2 - 13.25f, 30.0f * j, b, b, b, 1));
  }
  const TooN::SE3<float>& pose = app_->camera_pose();
  const TooN::Vector<3, float> centre =
      -(pose.get_rotation().get_matrix().T() * pose.get_translation());
  double ex = 0, ez = 0;
  for (int k = 0; k < 3; ++k) {
    ex += up[k][0] * centre[k];  // U^T e
    ez += up[k][2] * centre[k];
  }
  if (static_cast<float>(ex * ex + ez * ez) > 0.01f) {
    const double degrees = std::atan2(static_cast<float>(ez), static_cast<float>(ex)) * 180 / kPi;
    layers.push_back(turned_layer("marker", ui3, 45, 987, 80, 1022, cx, cy, 17.5f, 17.5f,
                                  side / 2 + 12.75f, static_cast<float>(degrees), 1, 1, 1, 1));
  } else {
    layers.push_back(
        image_layer("marker", ui3, 45, 987, 35, 35, cx - 8.75f, cy - 8.75f, 17.5f, 17.5f));
  }
  std::vector<Layer> map_layers = tracker_warning(kH - 44);
  for (Layer& l : layers) map_layers.push_back(l);
  capture("map_builder", map_layers);
  add_points(shots["map_builder"]);

  // Done: the world again, and the screenshot screen; a tap on the capture button takes one.
  app_->on_done_button();
  if (!frames_until([&] { return screen() == "screenshot_view" && screen_frames_ > kSettled; },
                    60)) {
    stopped = "no screenshot screen";
    return;
  }
  app_->on_touch_began(kW / 2.0, kH - 21);
  app_->on_touch_ended(kW / 2.0, kH - 21);
  // The flash (0.4 s) and the hint's fade (0.2 s) are over, and the picture is listed.
  screen_frames_ = 0;
  if (!frames_until(
          [&] {
            return session().state() == 6 && screen_frames_ > kSettled && vexel_get_state() == 4 &&
                   world_area() > kWorldInView;
          },
          180)) {
    stopped = "no screenshot was taken";
    return;
  }
  layers = tracker_warning(std::trunc(kH - 93.0f));
  for (Layer& l : capture_view(true, false, false)) layers.push_back(l);
  capture("screenshot", layers);
  add_world(shots["screenshot"]);

  // Done saves the map and the placement; the placed world is then opened from them.
  TervalaSession& placing = session();
  const std::string transform_text = [&] {
    app_->on_done_button();
    return placing.placement_transform();
  }();
  DownloadPlacedWorldTaskResult placed;
  placed.placed_id = "pw1";
  placed.world_id = "w1";
  placed.world_path = app_->cache().world_path("w1");
  placed.ymin = kYmin;
  placed.ymax = kYmax;
  placed.transform = transform_text;
  placed.map_path = app_->maps_directory() + "/current_map.map";
  app_->on_placed_world_downloaded(placed);
  if (!network::testing::run_main_loop_until(
          [&] { return !session().loading() && session().state() == 7; }, 60) ||
      !frames_until(
          [&] {
            std::array<float, 2> centre{};
            return screen() == "world_viewer_view" && screen_frames_ > kSettled &&
                   vexel_get_state() == 4 && world_area() > kWorldInView && world_centre(centre) &&
                   centre[0] > kW / 4.0f && centre[0] < kW * 3 / 4.0f;
          },
          300)) {
    stopped = "the placed world was not found again";
    return;
  }
  layers = tracker_warning(kH - 44);
  for (Layer& l : capture_view(true, true, false)) layers.push_back(l);
  capture("world_viewer", layers);
  add_world(shots["world_viewer"]);

  // The camera sees a blank wall: tracking is lost, and the dots circle "looking".
  for (int n = 0; n < 30 && (vexel_get_state() != 5 || n < 4); ++n) frame(true);
  if (vexel_get_state() != 5) {
    stopped = "tracking was not lost";
    return;
  }
  layers.clear();
  layers.push_back(
      image_layer("looking", ui3, 693, 941, 154, 46, (kW - 77) / 2, 70 + (kW - 23) / 2, 77, 23));
  for (int i = 0; i < 3; ++i) {
    layers.push_back(turned_layer("dot " + std::to_string(i), ui3, 47, 988, 79, 1020, kW / 2,
                                  70 + kW / 2, 32, 32, 100,
                                  static_cast<float>(dots_angle_ + i * 120.0), 1, 1, 1, 1));
  }
  for (Layer& l : capture_view(false, true, false)) layers.push_back(l);
  capture("relocalization", layers);
}

std::vector<Layer> ScreenWalk::tracker_warning(float view_height) const {
  const double* gaps = vexel_get_coverage_gaps(g_vexel_instance);
  // The image's left, top, right and bottom gaps drive the top, right, bottom and left bars.
  const float north = bar_level(gaps[0]), east = bar_level(gaps[1]), south = bar_level(gaps[2]),
              west = bar_level(gaps[3]);
  const float t = 99.5f, top = 44, h = view_height;
  std::vector<Layer> bars{
      image_layer("error_north", ui3, 342, 330, 1, 199, 0, top + (north - 1) * t, kW, t),
      image_layer("error_south", ui3, 331, 330, 1, 199 * south, 0, top + h - t * south, kW,
                  t * south),
      image_layer("error_west", ui3, 352, 320, 199, 1, (west - 1) * t, top, t, h),
      image_layer("error_east", ui3, 352, 332, 199, 1, kW - t * east, top, t, h)};
  for (Layer& l : bars) l.g = kBarGreen, l.b = 0;
  return bars;
}

// The placement screen over the edge warnings; on a table no panel or slider shows. After
// the first gesture the instruction bar has slid down by its height, and the screen (and the
// warnings' side bars) reach further down.
std::vector<Layer> ScreenWalk::placement_screen() const {
  std::vector<Layer> layers =
      tracker_warning(std::trunc(kH - (0.5f * (info_hidden_ ? 98 : 266) + 44)));
  const float info = kH - 49 - 97 + (info_hidden_ ? 97 : 0);
  layers.push_back(image_layer("info_bg", ui3, 1, 318, 4, 194, 0, info, kW, 97));
  layers.push_back(
      image_layer("place_info", ui3, 510, 23, 510, 136, (kW - 255) / 2.0f, info + 20, 255, 68));
  for (Layer& l : capture_view(true, true, false)) layers.push_back(l);
  return layers;
}

std::vector<Layer> ScreenWalk::capture_view(bool capture_enabled, bool share_hint,
                                            bool add_hint) const {
  const float footer = kH - 56;
  std::vector<Layer> layers{
      image_layer("screenshot_footer", ui3, 22, 400, 2, 112, 0, footer, kW, 56)};
  const float button = (kW - 102) / 2, hint = (button - 91) / 2;
  if (capture_enabled) {
    layers.push_back(
        image_layer("btn_capture_snapshot", ui3, 93, 340, 204, 84, button, footer + 12, 102, 42));
    if (share_hint) {
      layers.push_back(
          image_layer("hint_share", ui3, 510, 798, 182, 72, hint, footer + 13, 91, 36));
    }
    if (add_hint) {
      layers.push_back(
          image_layer("hint_add", ui3, 693, 798, 182, 72, kW - 91 - hint, footer + 13, 91, 36));
    }
  }
  return layers;
}

void ScreenWalk::capture(const std::string& name, std::vector<Layer> layers) {
  Shot& shot = shots[name];
  core_testing::shoot(*app_, *context_, frames_.bgra(), name, shot);
  shot.layers = std::move(layers);
}

// Where the world's meshed chunks stand on screen.
void ScreenWalk::add_world(Shot& shot) const {
  shot.has_world = core_testing::world_rect(*app_, kTerrain, kW, kH, shot.world_rect);
}

bool ScreenWalk::world_centre(std::array<float, 2>& out) const {
  const std::shared_ptr<BlockterraWorld>& world = app_->engine().world();
  if (!world) return false;
  const float middle = (kTerrainFirst + kTerrainEnd) / 2;
  std::array<double, 4> sdk = times(world->transform().matrix(), {middle, 0, middle, 1});
  for (int k = 0; k < 3; ++k) sdk[k] /= 3200;
  const Renderer& r = app_->renderer();
  return on_screen(r.projection_matrix(), r.camera_matrix(), sdk, out);
}

float ScreenWalk::world_area() const {
  return core_testing::world_area(*app_, kTerrain, kW, kH);
}

void ScreenWalk::add_points(Shot& shot) const {
  const Renderer& r = app_->renderer();
  const VexelContainer& cloud = app_->point_cloud();
  for (unsigned i = 0; i < cloud.size; ++i) {
    const vexel_vector_3& v = cloud.points[i];
    std::array<float, 2> p;
    if (on_screen(r.projection_matrix(), r.camera_matrix(), {v.x, v.y, v.z, 1}, p)) {
      shot.points.push_back(p);
    }
  }
  // The axes: the plane's x, y and z, one unit each, from its origin.
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k <= 400; ++k) {
      std::array<double, 4> q{0, 0, 0, 1};
      q[axis] = k / 400.0;
      std::array<float, 2> p;
      if (on_screen(r.projection_matrix(), r.camera_matrix(), q, p)) shot.axes.push_back(p);
    }
  }
}

class ScreenPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { walk_ = new ScreenWalk(); }
  static void TearDownTestSuite() {
    delete walk_;
    walk_ = nullptr;
  }

  // The shot of a screen the walk reached.
  static const Shot* shot(const std::string& name) {
    const auto found = walk_->shots.find(name);
    if (found != walk_->shots.end()) return &found->second;
    ADD_FAILURE() << "the walk never showed " << name << ": " << walk_->stopped;
    return nullptr;
  }

  // The drawn frame is the scene with exactly the views' pictures over it.
  static void expect_views(const Shot& s) {
    EXPECT_TRUE(frame_matches(s.drawn, s.scene, s.layers));
  }

  static ScreenWalk* walk_;
};

ScreenWalk* ScreenPictures::walk_ = nullptr;

TEST_F(ScreenPictures, InitializationShowsItsInstructionBarOverTheCamera) {
  if (const Shot* s = shot("initialization")) {
    expect_views(*s);
    EXPECT_TRUE(frame_matches(s->scene, s->camera, {})) << "nothing but the camera behind it";
  }
}

// Opened before the first camera frame, the session still lays its overlays out on the view.
TEST_F(ScreenPictures, PlacementShowsTheWorldAndNoStrayOverlay) {
  if (const Shot* s = shot("world_placement")) {
    expect_views(*s);
    core_testing::expect_world_in_place(*s);
  }
}

TEST_F(ScreenPictures, EdgeWarningBarsComeInWithTheCoverageGaps) {
  if (const Shot* s = shot("tracking_warning")) expect_views(*s);
}

// The map's points are small dots that leave the camera image visible between them.
TEST_F(ScreenPictures, MapBuilderShowsTheDiscOverTheMapsPoints) {
  const Shot* s = shot("map_builder");
  if (!s) return;
  expect_views(*s);
  ASSERT_GT(s->points.size(), 20u);
  int drawn = 0, inside = 0, stray = 0;
  for (const auto& p : s->points) {
    const int x = static_cast<int>(p[0]), y = static_cast<int>(p[1]);
    if (x < 6 || y < 6 || x >= kW - 6 || y >= kH - 6) continue;
    ++inside;
    drawn += core_testing::differs(s->scene, s->camera, x, y, 2) || s->camera.at(x, y)[0] > 215;
  }
  EXPECT_GT(drawn, inside * 8 / 10) << "of " << inside << " points in view";
  const auto near = [](const std::vector<std::array<float, 2>>& marks, int x, int y, float r) {
    return std::any_of(marks.begin(), marks.end(), [&](const std::array<float, 2>& m) {
      return std::hypot(m[0] - (x + 0.5f), m[1] - (y + 0.5f)) <= r;
    });
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!core_testing::differs(s->scene, s->camera, x, y, 6)) continue;
      stray += !near(s->points, x, y, 6) && !near(s->axes, x, y, 4);
    }
  }
  EXPECT_EQ(stray, 0) << "pixels changed away from every point and axis";
}

TEST_F(ScreenPictures, ScreenshotScreenShowsTheWorldAndItsCaptureButton) {
  if (const Shot* s = shot("screenshot")) {
    expect_views(*s);
    core_testing::expect_world_in_place(*s);
  }
}

TEST_F(ScreenPictures, ViewerShowsThePlacedWorldFoundAgain) {
  if (const Shot* s = shot("world_viewer")) {
    expect_views(*s);
    core_testing::expect_world_in_place(*s);
  }
}

// Tracking lost: the dots circle the caption, the capture button goes, the world is not drawn.
TEST_F(ScreenPictures, LostTrackingShowsTheDotsCirclingLooking) {
  if (const Shot* s = shot("relocalization")) {
    expect_views(*s);
    EXPECT_TRUE(frame_matches(s->scene, s->camera, {})) << "no world while lost";
  }
}

}  // namespace
