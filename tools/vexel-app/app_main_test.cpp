// test-labels: gl threads slow
#include "tools/vexel-app/app_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core/testing/service_test_bed.h"
#include "app/net/testing/loopback_server.h"
#include "app/shell/user_interface_web_view.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "platform/app_paths.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_web_views.h"
#include "sdk/core/config_store.h"
#include "sdk/core/png_codec.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/tracking/testing/target_scene.h"

namespace app_program {
namespace {

namespace fs = std::filesystem;

class AppMainTest : public ::testing::Test {
 protected:
  AppMainTest() { platform::set_data_folder(data.path()); }
  ~AppMainTest() override { platform::set_data_folder(""); }

  AppOptions options_for(const std::string& model, int frames, double fps = 30) {
    platform::SyntheticSequenceOptions s;
    s.frames_per_second = fps;
    s.width = 320;
    s.height = 240;
    s.frame_count = frames;
    s.device_model = model;
    platform::SyntheticSequence(s).write(sequence.file("seq"));
    AppOptions o;
    o.sequence_dir = sequence.file("seq");
    o.documents_dir = documents.path();
    o.paced = false;
    o.png_dir = out.file("frames");
    o.png_every = 5;
    return o;
  }

  // The service holds a world as "w1": generated terrain in the side x side chunks from the
  // window's first (10 for the demo's world, every chunk a window shows).
  static void serve_world(network::testing::LoopbackServer& service, int side) {
    service.script("/api/worlds/w1/", service_testing::record_reply(R"({"ymin":40,"ymax":128})"));
    std::mt19937 rng(7);
    RegionWriter region;
    for (int z = 0; z < side; ++z) {
      for (int x = 0; x < side; ++x) {
        region.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
      }
    }
    const std::vector<std::uint8_t> bytes = region.bytes();
    service.script("/models/w1",
                   service_testing::body_reply(std::string(bytes.begin(), bytes.end())));
  }

  // The checks of the link test, which runs them in a fresh process.
  void open_creation_and_draw_its_world() {
    network::testing::LoopbackServer service;
    serve_world(service, 10);
    // Frames at a camera's pace, so that a slow machine's map build sees a camera's motion;
    // the run stops once the world has been drawn on a few tracked frames.
    AppOptions o = options_for("iPhone4,1", 300);
    o.paced = true;
    o.png_every = 1;
    o.service_url = service.url("");
    o.open_link = "realmscope://world/w1/open";
    o.tap_frame = 0;
    o.world_frames = 10;
    const AppResult result = run_app(o);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.session_opened);
    EXPECT_GE(result.tapped_frame, 0);
    ASSERT_EQ(result.frames_world_drawn, 10)
        << result.frames_drawn << " frames drawn, " << result.frames_tracked << " tracked";
    EXPECT_GT(result.frames_tracked, 0);
    // The last frame shows the grass of the world's surface over the grey camera image.
    EXPECT_GT(
        last_frame_pixels(o, result, [](int r, int g, int b) { return g > r + 40 && g > b + 40; }),
        kViewPixels / 50)
        << "green pixels";
    std::vector<std::string> paths;
    for (const auto& r : service.log()) paths.push_back(r.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/models/w1"), paths.end());
  }

  // The checks of the picture test: the link names a picture whose descriptor the service
  // serves, and the camera, held upright, sees that picture lying on the table. The creation
  // opens small, in a hole of the picture's size, with no tap: its box shows once the SDK
  // has found the picture.
  void open_creation_on_a_picture() {
    network::testing::LoopbackServer service;
    serve_world(service, 2);
    platform::SyntheticSequenceOptions s;
    s.frame_count = 150;
    s.path.hold = platform::PhoneHold::upright;
    platform::SceneOptions::Poster picture;
    picture.width = 240;
    picture.height = 180;
    picture.width_m = 0.24;
    picture.height_m = 0.18;
    picture.pixels = slam::testing::target_picture(picture.width, picture.height, 7);
    s.scene.posters.push_back(picture);
    platform::SyntheticSequence(s).write(sequence.file("poster"));
    const std::vector<unsigned char> descriptor =
        slam::testing::write_descriptor_file(slam::testing::make_descriptor_file(
            vision::ImageSlice<const unsigned char>(picture.pixels.data(), picture.width,
                                                    picture.height),
            1000, 0));
    service.script("/trainer/imagetrainer/",
                   service_testing::body_reply(std::string(descriptor.begin(), descriptor.end())));
    AppOptions o = options_for("iPhone4,1", 1);
    o.sequence_dir = sequence.file("poster");
    o.png_every = 1;
    o.service_url = service.url("");
    o.open_link = "realmscope://world/w1/open?image=http://images.test/poster.png";
    o.world_frames = 10;
    const AppResult result = run_app(o);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.session_opened);
    ASSERT_EQ(result.frames_world_drawn, 10)
        << result.frames_drawn << " frames drawn, " << result.frames_tracked << " tracked";
    EXPECT_GT(last_frame_pixels(o, result, [](int r, int, int b) { return r > b + 40; }),
              kViewPixels / 50)
        << "the hole's box";
  }

  // The checks of the walk test, in a fresh process too.
  void walk_the_screens_by_presses() {
    network::testing::LoopbackServer service;
    serve_world(service, 2);
    AppOptions o = options_for("iPhone4,1", 180);
    o.paced = true;
    o.png_dir.clear();
    o.service_url = service.url("");
    o.open_link = "realmscope://world/w1/open";
    for (const char* press :
         {"160,240@initialization+5", "right@world_placement+20", "done@map_builder+20",
          "160,457@screenshot_view+15", "done@screenshot_view+15"}) {
      o.presses.push_back(parse_press(press));
    }
    const AppResult result = run_app(o);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.presses_made.size(), 5u) << result.frames_drawn << " frames drawn";
    EXPECT_EQ(result.screens_shown, (std::vector<std::string>{"initialization", "world_placement",
                                                              "map_builder", "screenshot_view"}));
    // Done saved the map and the screenshot pair; the page came back and ended the run.
    EXPECT_TRUE(fs::exists(documents.file("maps/current_map.map")));
    EXPECT_TRUE(fs::exists(documents.file("temp/screenshot0_with_content.jpg")));
    EXPECT_LT(result.frames_drawn, 180);
  }

  static constexpr int kViewPixels = 320 * 480;

  // Of the last frame the run wrote (the 320 x 480 view), how many pixels pick takes by their
  // red, green and blue; -1 when there is no such frame.
  static int last_frame_pixels(const AppOptions& o, const AppResult& result,
                               const std::function<bool(int, int, int)>& pick) {
    const std::string last = std::to_string(result.frames_drawn - 1);
    int width = 0, height = 0, channels = 0;
    const auto pixels = vision::read_png_file(
        o.png_dir + "/frame-" + std::string(6 - last.size(), '0') + last + ".png", width, height,
        channels);
    if (width * height != kViewPixels || channels < 3) return -1;
    int n = 0;
    for (int i = 0; i < width * height; ++i) {
      n += pick(pixels[i * channels], pixels[i * channels + 1], pixels[i * channels + 2]);
    }
    return n;
  }

  // The checks, in a process of their own: the app runs once per process.
  static void in_own_process(const std::function<void()>& checks) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
          checks();
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  util::testing::TempDirectory data, sequence, documents, out;
};

TEST(AppPressTest, ReadsButtonsAndTapsWithTheirScreenAndWait) {
  struct Case {
    const char* text;
    Press::Action action;
    double x, y;
    const char* screen;
    int after;
  };
  const Case cases[] = {
      {"done", Press::Action::done, -1, -1, "", 10},
      {"right@world_placement+30", Press::Action::right, -1, -1, "world_placement", 30},
      {"back@screenshot_view", Press::Action::back, -1, -1, "screenshot_view", 10},
      {"cancel+0", Press::Action::cancel, -1, -1, "", 0},
      {"160,457.5@screenshot_view+15", Press::Action::tap, 160, 457.5, "screenshot_view", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Press p = parse_press(c.text);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.screen, c.screen);
    EXPECT_EQ(p.after_frames, c.after);
    EXPECT_EQ(press_text(parse_press(press_text(p))), press_text(p));
  }
  for (const char* bad : {"", "save", "10", "10,", ",5", "-1,5", "1,2,3", "done@", "done@x+",
                          "done@x+-3", "done@x+9999999", "nan,1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_press(bad), std::invalid_argument);
  }
}

TEST_F(AppMainTest, RunsASequenceThroughTheCoreAndWritesTheDrawnFrames) {
  const AppOptions o = options_for("iPhone4,1", 12);
  const AppResult result = run_app(o);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.frames_drawn, 12);
  EXPECT_EQ(result.pngs_written, 3);
  for (const char* name : {"frame-000000.png", "frame-000005.png", "frame-000010.png"}) {
    SCOPED_TRACE(name);
    int width = 0, height = 0, channels = 0;
    const auto pixels = vision::read_png_file(o.png_dir + "/" + name, width, height, channels);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 480);
    // The camera image fills the view: many grey levels, not a cleared background.
    std::set<unsigned char> levels;
    for (int i = 0; i < width * height; ++i) levels.insert(pixels[i * channels]);
    EXPECT_GT(levels.size(), 20u);
  }
  EXPECT_TRUE(fs::is_directory(documents.file("temp")));
}

TEST_F(AppMainTest, ThePageShowsAtStartUpAndGoesOnceTheCoreIsReady) {
  AppOptions o = options_for("iPhone4,1", 6);
  o.png_dir.clear();
  platform::RecordingWebViews views;
  o.web_views = &views;
  const AppResult result = run_app(o);
  EXPECT_EQ(result.frames_drawn, 6);
  // The page is asked for with the app's version, then put away, which starts the camera again.
  ASSERT_GE(views.calls.size(), 3u);
  EXPECT_EQ(views.calls[0], "create");
  EXPECT_EQ(views.calls[1], "load " + std::string(shell::kDefaultUiUrl) + "?v=1.0");
  EXPECT_NE(std::find(views.calls.begin(), views.calls.end(), "destroy"), views.calls.end());
  EXPECT_FALSE(views.view_exists());
}

// As a user does it: a launch link opens a creation from the local service, the initialization
// screen starts mapping on a tap, and the world is drawn once the map is tracked. In a process
// of its own: the app runs once per process, and the runs above leave the SDK and GL state of
// theirs behind.
TEST_F(AppMainTest, ALinkOpensACreationWhoseWorldIsDrawnOverTheCameraImage) {
  in_own_process([this] { open_creation_and_draw_its_world(); });
}

// A link that names a picture: the SDK finds the picture in the camera image and the creation
// is drawn on it, counted as drawn on tracked frames. In a process of its own, like the link
// test.
TEST_F(AppMainTest, ALinkWithAPictureDrawsTheCreationOnThePictureFound) {
  in_own_process([this] { open_creation_on_a_picture(); });
}

// A user's whole path by presses: a tap starts the map, Save leads to the map builder, Done to
// the screenshot screen, a tap on the capture button takes one, and Done saves the map. In a
// process of its own, like the link test.
TEST_F(AppMainTest, PressesWalkTheUserThroughEveryScreenOfAPlacement) {
  in_own_process([this] { walk_the_screens_by_presses(); });
}

TEST_F(AppMainTest, TheAppPausesWhileInactive) {
  // The run loop takes a signal between two frames, a frame or several after it came on a busy
  // machine: SIGUSR2 goes once three frames were drawn inactive, and the camera's pace leaves
  // the signals seconds to land before the sequence ends.
  AppOptions o = options_for("iPhone4,1", 90, 30);
  o.paced = true;
  o.png_dir.clear();
  std::vector<bool> paused;
  o.on_frame_drawn = [&paused](int frame, bool inactive) {
    paused.push_back(inactive);
    if (frame == 3) std::raise(SIGUSR1);
    if (std::count(paused.begin(), paused.end(), true) == 3 && inactive) std::raise(SIGUSR2);
  };
  const AppResult result = run_app(o);
  EXPECT_EQ(result.frames_drawn, 90);
  ASSERT_EQ(paused.size(), 90u);
  // Active up to the first signal, inactive for one stretch after it, active again to the end.
  const auto first = std::find(paused.begin(), paused.end(), true);
  ASSERT_NE(first, paused.end()) << "never paused";
  EXPECT_GT(first - paused.begin(), 3);
  const auto resumed = std::find(first, paused.end(), false);
  EXPECT_GE(resumed - first, 3);
  ASSERT_NE(resumed, paused.end()) << "never resumed";
  EXPECT_EQ(std::find(resumed, paused.end(), true), paused.end());
  EXPECT_EQ(result.frames_paused, resumed - first);
}

TEST_F(AppMainTest, AnUnsupportedDeviceEndsAtItsAlertAndABadFolderIsAClearError) {
  AppOptions o = options_for("iPhone6,1", 2);
  // The SDK loads its profiles once per process; an earlier run's device must not linger.
  vision::global_config = vision::ConfigStore();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  AppResult result = run_app(o);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // A window's alert goes with the window: the program's own output says why it ended.
  const std::string why = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.frames_drawn, 0);
  EXPECT_NE(printed.find("Alert: Unsupported device: "), std::string::npos);
  EXPECT_NE(why.find("vexel-app: the device model 'iPhone6,1' is not supported\n"),
            std::string::npos)
      << why;

  o.sequence_dir = sequence.file("missing");
  ::testing::internal::CaptureStderr();
  result = run_app(o);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(errors.find("vexel-app: "), std::string::npos);
}

}  // namespace
}  // namespace app_program
