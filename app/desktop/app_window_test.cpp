// test-labels: gui slow
// The programs as a person runs them on a desktop: the local service, and the app in its window
// on a synthetic sequence, clicked with the real pointer, and a second vexel-app handing it a
// link over a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/private_bus.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/testing/service_banner.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;
using Colour = std::array<int, 3>;

// Where the page's More tab puts its buttons, on the 320 x 480 screen.
constexpr int kCameraX = 160, kCameraY = 118;
constexpr int kClearCacheX = 160, kClearCacheY = 164;
// What the app says when a creation it opens cannot be shown: a test that waits on the
// creation ends at once.
const std::vector<std::string> kCreationErrors = {"Loading world failed!",
                                                  "The GL view's context is not current"};

// The programs sit in bin/ beside the test programs.
std::string program(const std::string& name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "bin" / name).string();
}

GSubprocess* start(const std::vector<std::string>& arguments, const std::string& output,
                   const std::vector<std::pair<std::string, std::string>>& environment) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      output.empty() ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_NONE);
  if (!output.empty()) {
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, (output + ".err").c_str());
  }
  for (const auto& [name, value] : environment) {
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  }
  std::vector<const gchar*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return process;
}

// Waits for the process to end, up to the seconds; its exit status, or -1 when it had to be
// killed.
int finish(GSubprocess* process, double seconds) {
  bool ended = false;
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &ended);
  if (!pt::run_until([&] { return ended; }, seconds)) {
    g_subprocess_force_exit(process);
    pt::run_until([&] { return ended; });
  }
  const int status =
      g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  g_object_unref(process);
  return status;
}

class AppWindowTest : public ::testing::Test {
 protected:
  // Whatever a failed check left running ends before the bus goes.
  void TearDown() override {
    for (GSubprocess* process : running_) finish(process, 0);
    running_.clear();
    bus_.reset();
  }

  // A private session bus for this test's programs, so no desktop's running app is reached.
  void start_bus() { bus_ = std::make_unique<pt::PrivateBus>(); }

  std::string analytics() const { return text_of(data.file("vexel/analytics.jsonl")); }
  static std::string text_of(const std::string& path) {
    std::vector<unsigned char> bytes;
    util::read_regular_file(path, bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  bool saw_view(const std::string& name) const {
    return analytics().find("\"screen\":\"" + name + "\"") != std::string::npos;
  }
  // The screens analytics heard of after the first `from` bytes of its file.
  bool saw_view_since(std::size_t from, const std::string& name) const {
    const std::string text = analytics();
    return text.size() > from &&
           text.find("\"screen\":\"" + name + "\"", from) != std::string::npos;
  }
  // A "UI Error" alert is open on the display.
  static bool ui_error_shown() { return pt::xdotool({"search", "--name", "UI Error"}); }
  pt::ScreenImage screen() const { return pt::read_screen(0, 0, 320, 480); }
  // The title bar's dark blue across the top, and its left button (Cancel or Back) a lighter
  // blue in it: a click there is the button's, not a tap on the camera under a bar still to
  // come.
  static bool title_bar_with_left_button(const pt::ScreenImage& shot) {
    int button = 0;
    for (int y = 12; y < 32; ++y) {
      for (int x = 8; x < 58; ++x) {
        const Colour c = shot.at(x, y);
        button += c[2] > 140 && c[2] - c[0] > 50;
      }
    }
    return pt::colours_near(shot.at(100, 3), {36, 69, 106}, 12) &&
           pt::colours_near(shot.at(220, 3), {36, 69, 106}, 12) && button > 300;
  }

  GSubprocess* launch(const std::vector<std::string>& arguments, const std::string& output,
                      const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    GSubprocess* process = start(arguments, output, environment);
    if (process) running_.push_back(process);
    return process;
  }
  // Waits for a process this test launched.
  int wait_for(GSubprocess* process, double seconds) {
    running_.erase(std::find(running_.begin(), running_.end(), process));
    return finish(process, seconds);
  }

  // The world the service offers, w1: 10 x 10 chunks of generated terrain; and a synthetic
  // camera sequence of the frames.
  void write_world_and_sequence(int frames) {
    fs::create_directories(service_folder.file("worlds"));
    fs::create_directories(service_folder.file("models"));
    util::testing::write_text_file(service_folder.file("worlds/w1.json"),
                                   R"({"ymin":40,"ymax":128})");
    std::mt19937 rng(7);
    RegionWriter region;
    for (int z = 0; z < 10; ++z) {
      for (int x = 0; x < 10; ++x) {
        region.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
      }
    }
    const std::vector<std::uint8_t> world = region.bytes();
    util::testing::write_text_file(service_folder.file("models/w1"),
                                   std::string(world.begin(), world.end()));
    platform::SyntheticSequenceOptions s;
    s.width = 320;
    s.height = 240;
    s.frame_count = frames;
    platform::SyntheticSequence(s).write(sequence.file("seq"));
  }
  // The local service with the faults given; its address, or "" when it did not start.
  std::string start_service(const std::vector<std::string>& faults) {
    std::vector<std::string> arguments = {program("vexel-service"), "--port", "0"};
    for (const std::string& fault : faults) {
      arguments.push_back("--fault");
      arguments.push_back(fault);
    }
    arguments.push_back(service_folder.path());
    service_ = launch(arguments, "", {});
    if (!service_) return "";
    std::string banner;
    const std::string url = pt::read_service_url(service_, &banner);
    EXPECT_FALSE(url.empty()) << banner;
    return url;
  }
  void stop_service() {
    g_subprocess_force_exit(service_);
    wait_for(service_, pt::kLoadedMachineSeconds);
  }
  std::vector<std::pair<std::string, std::string>> app_environment() const {
    return {{"XDG_DATA_HOME", data.path()}, {"HOME", data.path()}, {"NO_AT_BRIDGE", "1"}};
  }
  // The app in its window on the sequence, with the service's address and its link to w1.
  GSubprocess* launch_app_opening_w1(const std::string& url) {
    return launch({program("vexel-app"), "--documents", documents.path(), "--service-url", url,
                   "--open", "realmscope://world/w1/open", sequence.file("seq")},
                  logs.file("app.out"), app_environment());
  }
  std::string app_output() const {
    return text_of(logs.file("app.out")) + text_of(logs.file("app.out.err"));
  }
  // Why what a test waits for can no longer come: the app or the service has ended, or the
  // app reported one of the errors given (or a sanitizer's); "" while both run.
  std::string stopped(GSubprocess* app, const std::vector<std::string>& errors = {}) const {
    std::string why = pt::program_stopped(service_, {});
    if (!why.empty()) return "the service: " + why;
    why = pt::program_stopped(app, {logs.file("app.out"), logs.file("app.out.err")}, errors);
    return why.empty() ? "" : "the app: " + why;
  }

  std::unique_ptr<pt::PrivateBus> bus_;
  GSubprocess* service_ = nullptr;
  std::vector<GSubprocess*> running_;
  util::testing::TempDirectory service_folder, sequence, documents, data, logs;
};

TEST_F(AppWindowTest, TheAppInItsWindowDownloadsRetriesMapsOnAClickAndTakesALaterLink) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(900);
  // The service fails the first download of the world's file.
  const std::string url = start_service({"/models/w1=500"});
  ASSERT_FALSE(url.empty());
  const auto environment = app_environment();
  GSubprocess* app = launch_app_opening_w1(url);
  ASSERT_NE(app, nullptr);

  // The download fails: the panel shows it, with OK and Retry.
  const auto retry_shown = [&] {
    const pt::ScreenImage shot = screen();
    return pt::colours_near(shot.at(20, 200), {255, 255, 255}, 40) &&
           !pt::colours_near(shot.at(40, 274), {255, 255, 255}, 60);
  };
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const ::testing::AssertionResult failed_shown = pt::wait_until(retry_shown, app_stopped);
  pt::save_screenshot(screen(), "app_download_failed");
  ASSERT_TRUE(failed_shown) << text_of(logs.file("app.out")) << text_of(logs.file("app.out.err"));
  ASSERT_TRUE(pt::click_at(88, 274));  // Retry

  // The download runs again, the creation opens and the camera's image shows under the
  // initialization screen.
  ASSERT_TRUE(pt::wait_until([&] { return saw_view("Idle"); }, app_stopped))
      << text_of(logs.file("app.out")) << text_of(logs.file("app.out.err"));
  ASSERT_TRUE(
      pt::wait_until([&] { return screen().distinct_colours(0, 60, 320, 300) > 40; }, app_stopped));
  EXPECT_TRUE(pt::wait_until([&] { return title_bar_with_left_button(screen()); }, app_stopped));
  pt::ScreenImage shot = screen();
  pt::save_screenshot(shot, "app_initialization_screen");
  EXPECT_GT(shot.distinct_colours(0, 60, 320, 300), 40);
  // The title bar with its button and title over the camera's image.
  EXPECT_GT(shot.distinct_colours(0, 0, 320, 45), 20);

  // A click is a tap: the map-builder screen takes over, and once the map stands the placement
  // screen shows.
  ASSERT_TRUE(pt::click_at(160, 240));
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_map_builder");
  // The placement screen's title bar has a "Save" button on the right, over the bar's dark blue.
  const auto save_shown = [&] {
    const Colour c = screen().at(290, 22);
    return c[2] > 110 && c[2] - c[0] > 60;
  };
  ASSERT_TRUE(pt::wait_until(save_shown, app_stopped)) << app_output();
  EXPECT_TRUE(saw_view("Place Creation"));
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_place_creation");

  // A later vexel-app hands its link to the running one and ends.
  GSubprocess* second = launch({program("vexel-app"), "realmscope://placed_world/77"},
                               logs.file("second.out"), environment);
  EXPECT_EQ(wait_for(second, pt::kLoadedMachineSeconds), 0);
  const std::string said = text_of(logs.file("second.out"));
  EXPECT_NE(said.find("link handed to the running app"), std::string::npos) << said;
  EXPECT_TRUE(pt::wait_until(
      [&] { return analytics().find("realmscope://placed_world/77") != std::string::npos; },
      app_stopped));
  EXPECT_NE(analytics().find("Internal uri"), std::string::npos);

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  const std::string stderr_text = text_of(logs.file("app.out.err"));
  EXPECT_EQ(stderr_text.find("not current"), std::string::npos) << stderr_text;
  stop_service();
}

// Every way out of a creation ends where a button works: a link for a placement the service
// does not have, handed over while a creation is open, brings the page back under the panel's
// failure, whose OK leaves the page; Cancel returns to the page without a "UI Error"; and the
// page's "Back to the camera" after that shows the camera with no creation revived, only a
// Back that leads to the page again.
TEST_F(AppWindowTest, LeavingACreationOrAFailedLinkEndsOnThePageOrAWorkingCamera) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(900);
  const std::string url = start_service({});
  ASSERT_FALSE(url.empty());
  const auto environment = app_environment();
  GSubprocess* app = launch_app_opening_w1(url);
  ASSERT_NE(app, nullptr);
  const auto hand_over = [&](const std::string& link) {
    GSubprocess* second =
        launch({program("vexel-app"), link}, logs.file("second.out"), environment);
    wait_for(second, pt::kLoadedMachineSeconds);
    const std::string said = text_of(logs.file("second.out"));
    EXPECT_NE(said.find("link handed to the running app"), std::string::npos) << said;
  };
  const auto camera_shown = [&] { return screen().distinct_colours(0, 60, 320, 300) > 40; };
  const auto left_button_shown = [&] { return title_bar_with_left_button(screen()); };
  // The footer's tabs at the bottom: the second and the third, plain light grey.
  const auto footer_shown = [&] {
    const pt::ScreenImage shot = screen();
    for (const int x : {67, 131}) {
      const Colour c = shot.at(x, 480 - 50);
      if (c[0] <= 200 || std::abs(c[2] - c[0]) >= 12) return false;
    }
    return true;
  };
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  ASSERT_TRUE(pt::wait_until([&] { return saw_view("Idle") && camera_shown(); }, app_stopped))
      << app_output();

  // The link fails with the service's error; the page is back under the panel.
  std::size_t mark = analytics().size();
  hand_over("realmscope://placed_world/nosuch/open");
  const auto failure_shown = [&] {
    const pt::ScreenImage shot = screen();
    return pt::colours_near(shot.at(20, 200), {255, 255, 255}, 40) &&
           !pt::colours_near(shot.at(40, 274), {255, 255, 255}, 60);
  };
  ASSERT_TRUE(pt::wait_until(failure_shown, app_stopped)) << app_output();
  pt::save_screenshot(screen(), "app_failed_link_over_page");
  ASSERT_TRUE(pt::click_at(232, 274));  // OK
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view_since(mark, "Back from the camera"); }, app_stopped))
      << analytics().substr(mark);
  pt::run_for(1);
  pt::wait_until([&] { return !failure_shown(); }, app_stopped);  // however slowly it goes
  pt::save_screenshot(screen(), "app_page_after_failed_link");
  EXPECT_FALSE(failure_shown());
  EXPECT_FALSE(ui_error_shown());

  // The creation again; Cancel on its initialization screen returns to the page, which answers.
  mark = analytics().size();
  hand_over("realmscope://world/w1/open");
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view_since(mark, "Idle") && camera_shown(); }, app_stopped))
      << app_output();
  // A click lands only where the control already is: the title bar's Cancel, over the bar.
  ASSERT_TRUE(pt::wait_until(left_button_shown, app_stopped)) << app_output();
  mark = analytics().size();
  ASSERT_TRUE(pt::click_at(28, 22));  // Cancel
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view_since(mark, "Back from the camera"); }, app_stopped))
      << analytics().substr(mark);
  pt::run_for(1);
  EXPECT_FALSE(ui_error_shown());

  // The page's More tab: the cache is cleared, and the page says so.
  ASSERT_TRUE(pt::wait_until(footer_shown, app_stopped)) << app_output();
  ASSERT_TRUE(pt::click_at(288, 453));
  ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "More"); }, app_stopped));
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_page_more");
  ASSERT_TRUE(pt::click_at(kClearCacheX, kClearCacheY));
  ASSERT_TRUE(
      pt::wait_until([&] { return !fs::exists(documents.file("cache/world_w1")); }, app_stopped));
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_page_cache_cleared");

  // "Back to the camera": the camera runs, nothing of the creation returns, Back leads home.
  mark = analytics().size();
  ASSERT_TRUE(pt::click_at(kCameraX, kCameraY));
  ASSERT_TRUE(pt::wait_until(camera_shown, app_stopped));
  // Long enough for a revived creation to announce itself, and for the title bar to show.
  pt::run_for(2);
  EXPECT_TRUE(pt::wait_until(left_button_shown, app_stopped));
  pt::ScreenImage shot = screen();
  pt::save_screenshot(shot, "app_camera_without_creation");
  for (const char* mode : {"Idle", "Create Map", "Place Creation"}) {
    EXPECT_FALSE(saw_view_since(mark, mode)) << mode;
  }
  // The title bar's Back button, over the bar's dark blue.
  EXPECT_GT(shot.distinct_colours(0, 5, 60, 35), 8);
  mark = analytics().size();
  ASSERT_TRUE(pt::click_at(28, 22));  // Back
  // The page loads again on the tab it showed.
  ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "More"); }, app_stopped));
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_page_after_camera");
  EXPECT_FALSE(ui_error_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

}  // namespace
