// test-labels: gui slow
// The programs as a person runs them on a desktop: the local service, and the app in its window
// on a synthetic sequence, clicked with the real pointer, and a second vexel-app handing it a
// link over a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "platform/gtk/press_guard.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/private_bus.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/testing/service_banner.h"
#include "platform/gtk/testing/web_processes.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/file_util.h"
#include "sdk/core/string_util.h"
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

// Where the alert window named title lies on the screen ({x, y, width, height}), once it is
// mapped; nullopt while none is.
std::optional<std::array<int, 4>> alert_window(const std::string& title) {
  const char* argv[] = {"xdotool",           "search",  "--onlyvisible", "--name", title.c_str(),
                        "getwindowgeometry", "--shell", nullptr};
  gchar* out = nullptr;
  gint status = -1;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, &out, nullptr, &status, nullptr) &&
                   g_spawn_check_wait_status(status, nullptr);
  const std::string text = out ? out : "";
  g_free(out);
  if (!ran) return std::nullopt;
  std::array<int, 4> frame{};
  const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = text.find(std::string("\n") + keys[i]);
    if (at == std::string::npos) return std::nullopt;
    frame[i] = std::atoi(text.c_str() + at + 1 + std::strlen(keys[i]));
  }
  return frame;
}

// Kills every page process of the engine under the program, as a crash or the kernel's
// out-of-memory killer ends it; how many it killed.
int kill_page_processes(GSubprocess* program) {
  const char* id = g_subprocess_get_identifier(program);
  return id ? pt::kill_web_processes_under(static_cast<pid_t>(std::atol(id))) : 0;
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

  // A click on a native control the screen has just shown or changed (a bar's button, the
  // panel's, an alert's): a press in its first moment is not taken, as it was aimed at what lay
  // there before, so the click comes once that moment has passed.
  static bool click_control(int x, int y) {
    pt::run_for(platform::kPressSettleSeconds);
    return pt::click_at(x, y);
  }

  // The progress panel's white box, with its Retry (after a failure) or its Cancel (while the
  // work runs) in the button's blue; neither while no panel is up.
  static bool panel_box_shown(const pt::ScreenImage& shot) {
    return pt::colours_near(shot.at(20, 200), {255, 255, 255}, 40);
  }
  bool panel_failure_shown() const {
    const pt::ScreenImage shot = screen();
    return panel_box_shown(shot) && !pt::colours_near(shot.at(40, 274), {255, 255, 255}, 60);
  }
  bool panel_running_shown() const {
    const pt::ScreenImage shot = screen();
    return panel_box_shown(shot) && !pt::colours_near(shot.at(110, 274), {255, 255, 255}, 60) &&
           pt::colours_near(shot.at(40, 274), {255, 255, 255}, 60);
  }

  // Where the placement's two pictures lie once taken: the camera's and the one with the
  // creation.
  std::vector<std::string> placement_shots() const {
    return {documents.file("temp/screenshot0.jpg"),
            documents.file("temp/screenshot0_with_content.jpg")};
  }

  // The middle of the page's "Throw away" button (dark red) while the page asks whether the
  // placement goes; nullopt while it does not ask.
  static std::optional<std::array<int, 2>> throw_away_button(const pt::ScreenImage& shot) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 45; y < 430; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (pt::colours_near(shot.at(x, y), {163, 58, 42}, 20)) sx += x, sy += y, ++n;
      }
    }
    if (n < 400) return std::nullopt;
    return std::array<int, 2>{static_cast<int>(sx / n), static_cast<int>(sy / n)};
  }
  // The service has the whole placement (its map, the last part, as long as the app's) and
  // holds the reply: the panel's Cancel, then, once the panel has gone, the title bar's; ends
  // as the page asks whether the placement goes, its "Throw away" in dark red.
  void cancel_held_upload_and_ask(const std::function<std::string()>& app_stopped) {
    ASSERT_TRUE(pt::wait_until([&] { return upload_body_whole(); }, app_stopped)) << app_output();
    ASSERT_TRUE(pt::wait_until([&] { return panel_box_shown(screen()); }, app_stopped));
    pt::run_for(0.3);
    ASSERT_TRUE(click_control(160, 274));
    ASSERT_TRUE(pt::wait_until([&] { return title_bar_with_left_button(screen()); }, app_stopped));
    ASSERT_TRUE(click_control(28, 22));
    ASSERT_TRUE(pt::wait_until([&] { return throw_away_button(screen()).has_value(); },
                               app_stopped));
  }
  // The placed worlds the service has stored.
  std::size_t stored_placed_worlds() const {
    std::error_code error;
    std::size_t stored = 0;
    for (fs::directory_iterator it(service_folder.file("placedworlds"), error), end;
         !error && it != end; it.increment(error)) {
      stored += it->path().extension() == ".json";
    }
    return stored;
  }

  // The service has the whole body of the placement's upload: its map, the last part, as long
  // as the app's.
  bool upload_body_whole() const {
    std::error_code error;
    const auto map_size = fs::file_size(documents.file("maps/current_map.map"), error);
    if (error) return false;
    for (fs::directory_iterator it(service_folder.file("incoming"), error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && it->file_size(error) == map_size) return true;
    }
    return false;
  }
  // The placement's two pictures are on disk.
  bool placement_shots_kept() const {
    const std::vector<std::string> shots = placement_shots();
    return fs::exists(shots[0]) && fs::exists(shots[1]);
  }
  // A private bus, the service offering w1 with the faults given, and the app in its window
  // on the "Save your placement" form of a placement of w1, which shows (placement_form_shown);
  // null, the test failed, when it did not get there.
  GSubprocess* start_on_the_form(const std::vector<std::string>& faults = {}) {
    std::string url;
    GSubprocess* app = start_all_opening_w1(url, faults);
    if (!app) return nullptr;
    const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
    walk_to_the_form(app, app_stopped);
    if (HasFatalFailure()) return nullptr;
    const bool shown = pt::wait_until([&] { return placement_form_shown(); }, app_stopped);
    EXPECT_TRUE(shown) << app_output();
    return shown ? app : nullptr;
  }
  // A title typed into the form's first field, and Return: Save placement.
  static void type_a_title_and_save() {
    ASSERT_TRUE(pt::click_at(160, 75));
    ASSERT_TRUE(pt::press_key("Tab"));
    ASSERT_TRUE(pt::xdotool({"type", "--delay", "20", "Table"}));
    ASSERT_TRUE(pt::press_key("Return"));
  }

  // The "Save your placement" form: its Cancel in the title bar, its two pictures at its top
  // (kept on this device), no question over it.
  bool placement_form_shown() const {
    const pt::ScreenImage shot = screen();
    const std::vector<std::string> shots = placement_shots();
    return title_bar_with_left_button(shot) && shot.distinct_colours(0, 100, 320, 40) > 40 &&
           !throw_away_button(shot) && fs::exists(shots[0]) && fs::exists(shots[1]);
  }

  // The footer's tabs at the bottom: the second and the third, plain light grey.
  bool page_footer_shown() const {
    const pt::ScreenImage shot = screen();
    for (const int x : {67, 131}) {
      const Colour c = shot.at(x, 480 - 50);
      if (c[0] <= 200 || std::abs(c[2] - c[0]) >= 12) return false;
    }
    return true;
  }

  // From the camera screen of a creation opened by its link: a tap starts the map, then Save,
  // Done on the improved map, one screenshot, Done, each once its button is there and the
  // screen before has been told to analytics; ends as the page shows the form.
  void walk_to_the_form(GSubprocess* app, const std::function<std::string()>& app_stopped) {
    ASSERT_TRUE(camera_screen_shown(app)) << app_output();
    ASSERT_TRUE(pt::wait_until([&] { return title_bar_with_left_button(screen()); }, app_stopped));
    ASSERT_TRUE(click_control(160, 240));  // the download panel has just gone
    const auto right_button_shown = [&] {
      const Colour c = screen().at(307, 22);
      return c[2] > 140 && c[2] - c[0] > 80;
    };
    const struct {
      int x, y;
      const char* next_view;
    } walk[] = {{290, 22, "Improve Map"},
                {290, 22, "Take Screenshots"},
                {160, 457, "Take Screenshots, 1"},
                {290, 22, "Creations"}};
    for (const auto& step : walk) {
      SCOPED_TRACE(step.next_view);
      // The title bar's right button is clicked once it is there ("Take Screenshots" has none
      // until its first picture).
      if (step.x == 290) {
        ASSERT_TRUE(pt::wait_until(right_button_shown, app_stopped));
      }
      const std::size_t mark = analytics().size();
      ASSERT_TRUE(click_control(step.x, step.y));
      ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, step.next_view); }, app_stopped))
          << analytics().substr(mark);
    }
  }

  // The local service with a page whose every click asks to share a placed world; its
  // address, or "" when it did not start.
  std::string start_service_with_sharing_page() {
    util::testing::write_text_file(sharing_page.file("index.html"), R"(<!doctype html>
<body style='margin:0;background:#fff'><div id='all' style='position:fixed;inset:0'></div><script>
window.onAPIReady = function () { qb.api.sendCommand('on_loaded'); };
document.getElementById('all').addEventListener('click', function () {
  qb.api.send('appcmd://show_share_options|placed_world/42|page');
});
</script></body>)");
    service_ = launch({program("vexel-service"), "--port", "0", "--page", sharing_page.path(),
                       service_folder.path()},
                      "", {});
    if (!service_) return "";
    std::string banner;
    const std::string url = pt::read_service_url(service_, &banner);
    EXPECT_FALSE(url.empty()) << banner;
    return url;
  }
  // A window of the title is mapped, so that keys can reach it.
  static bool window_shown(const std::string& title) {
    return pt::xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  }
  // Without a window manager the keys go to the window under the pointer.
  static bool press_in_window(const std::string& title, const std::string& key) {
    return pt::xdotool({"search", "--onlyvisible", "--name", "^" + title + "$", "mousemove",
                        "--window", "%1", "20", "20"}) &&
           pt::press_key(key);
  }
  // Clicks the sharing page, once it is there, until the share choice shows.
  static bool share_from_the_page() {
    return pt::run_until(
        [&] {
          if (window_shown("Share to...")) return true;
          pt::click_at(160, 240);
          pt::run_for(1);
          return false;
        },
        180);
  }
  // Answers the share choice with its first button, Facebook, which has the keys.
  static bool choose_facebook() { return press_in_window("Share to...", "Return"); }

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
    service_ = nullptr;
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
  // A private bus, the service offering w1 with the faults given, and the app in its window
  // opening it; null when the service did not start. url: the service's address.
  GSubprocess* start_all_opening_w1(std::string& url, const std::vector<std::string>& faults = {}) {
    start_bus();
    write_world_and_sequence(900);
    url = start_service(faults);
    return url.empty() ? nullptr : launch_app_opening_w1(url);
  }
  // A later vexel-app hands the link to the running one and ends.
  void hand_over(const std::string& link) {
    GSubprocess* second =
        launch({program("vexel-app"), link}, logs.file("second.out"), app_environment());
    wait_for(second, pt::kLoadedMachineSeconds);
    const std::string said = text_of(logs.file("second.out"));
    EXPECT_NE(said.find("link handed to the running app"), std::string::npos) << said;
  }
  std::string app_output() const {
    return text_of(logs.file("app.out")) + text_of(logs.file("app.out.err"));
  }
  // Why what a test waits for can no longer come: the app or the service has ended, or the
  // app reported one of the errors given (or a sanitizer's); "" while both run.
  std::string stopped(GSubprocess* app, const std::vector<std::string>& errors = {}) const {
    // The service, while it is meant to run.
    std::string why = service_ ? pt::program_stopped(service_, {}) : "";
    if (!why.empty()) return "the service: " + why;
    why = pt::program_stopped(app, {logs.file("app.out"), logs.file("app.out.err")}, errors);
    return why.empty() ? "" : "the app: " + why;
  }
  // Waits until the app shows its creation's first screen: the camera, its view told to
  // analytics.
  ::testing::AssertionResult camera_screen_shown(GSubprocess* app) {
    const auto camera_shown = [&] { return screen().distinct_colours(0, 60, 320, 300) > 40; };
    return pt::wait_until([&] { return saw_view("Idle") && camera_shown(); },
                          [&] { return stopped(app, kCreationErrors); });
  }

  std::unique_ptr<pt::PrivateBus> bus_;
  GSubprocess* service_ = nullptr;
  std::vector<GSubprocess*> running_;
  util::testing::TempDirectory service_folder, sequence, documents, data, logs, sharing_page;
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
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const ::testing::AssertionResult failed_shown =
      pt::wait_until([&] { return panel_failure_shown(); }, app_stopped);
  pt::save_screenshot(screen(), "app_download_failed");
  ASSERT_TRUE(failed_shown) << text_of(logs.file("app.out")) << text_of(logs.file("app.out.err"));
  ASSERT_TRUE(click_control(88, 274));  // Retry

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
  ASSERT_TRUE(click_control(160, 240));  // the download panel has just gone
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
  GSubprocess* app = launch_app_opening_w1(url);
  ASSERT_NE(app, nullptr);
  const auto camera_shown = [&] { return screen().distinct_colours(0, 60, 320, 300) > 40; };
  const auto left_button_shown = [&] { return title_bar_with_left_button(screen()); };
  const auto footer_shown = [&] { return page_footer_shown(); };
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  ASSERT_TRUE(pt::wait_until([&] { return saw_view("Idle") && camera_shown(); }, app_stopped))
      << app_output();

  // The link fails with the service's error; the page is back under the panel.
  std::size_t mark = analytics().size();
  hand_over("realmscope://placed_world/nosuch/open");
  const auto failure_shown = [&] { return panel_failure_shown(); };
  ASSERT_TRUE(pt::wait_until(failure_shown, app_stopped)) << app_output();
  pt::save_screenshot(screen(), "app_failed_link_over_page");
  ASSERT_TRUE(click_control(232, 274));  // OK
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
  ASSERT_TRUE(click_control(28, 22));  // Cancel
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
  ASSERT_TRUE(click_control(28, 22));  // Back
  // The page loads again on the tab it showed.
  ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "More"); }, app_stopped));
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_page_after_camera");
  EXPECT_FALSE(ui_error_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// Escape answers the progress panel as its cancel-like button would, also while the page has
// the keys: Cancel while a creation downloads (the panel goes and the creation never opens),
// OK after the download failed with the service down (the panel goes and stays gone: Retry,
// which would ask the service again, is not pressed).
TEST_F(AppWindowTest, EscapeCancelsThePanelsDownloadAndDismissesItsFailure) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(900);
  // The creation's file is held back far longer than the test waits for anything.
  const std::string url = start_service({"/models/w1=delay:600"});
  ASSERT_FALSE(url.empty());
  GSubprocess* app = launch({program("vexel-app"), "--documents", documents.path(), "--service-url",
                             url, sequence.file("seq")},
                            logs.file("app.out"), app_environment());
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const auto panel_gone = [&] { return !panel_box_shown(screen()); };
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view("Creations") && page_footer_shown(); }, app_stopped))
      << app_output();
  // A click on the page below its list gives the page the keys; the pointer stays over the
  // window, where the keys go without a window manager.
  ASSERT_TRUE(pt::click_at(160, 380));

  std::size_t mark = analytics().size();
  hand_over("realmscope://world/w1/open");
  const ::testing::AssertionResult running =
      pt::wait_until([&] { return panel_running_shown(); }, app_stopped);
  pt::save_screenshot(screen(), "app_escape_download_running");
  ASSERT_TRUE(running) << app_output();
  ASSERT_TRUE(pt::press_key("Escape"));
  EXPECT_TRUE(pt::wait_until(panel_gone, app_stopped)) << app_output();
  pt::save_screenshot(screen(), "app_escape_download_cancelled");

  stop_service();
  hand_over("realmscope://world/w1/open");
  ASSERT_TRUE(pt::wait_until([&] { return panel_failure_shown(); }, app_stopped)) << app_output();
  pt::save_screenshot(screen(), "app_escape_download_failed");
  ASSERT_TRUE(pt::press_key("Escape"));
  EXPECT_TRUE(pt::wait_until(panel_gone, app_stopped)) << app_output();
  // A moment for a Retry's second failure to show.
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_escape_failure_dismissed");
  EXPECT_TRUE(panel_gone());
  EXPECT_FALSE(saw_view_since(mark, "Idle"));
  EXPECT_FALSE(ui_error_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
}

// A later vexel-app hands its link to the running one whichever way it was given: after the
// sequence folder, or with --open before it.
TEST_F(AppWindowTest, ALaterAppHandsItsLinkOverInEitherForm) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_all_opening_w1(url);
  ASSERT_NE(app, nullptr);
  // The running app has taken its own link: it is the one the session's programs reach.
  ASSERT_TRUE(pt::run_until([&] { return analytics().find("External uri") != std::string::npos; }))
      << app_output();

  const struct {
    const char* form;
    std::string link;
    std::vector<std::string> arguments;
  } cases[] = {
      {"SEQUENCE LINK", "realmscope://placed_world/77", {sequence.file("seq")}},
      {"--open LINK SEQUENCE", "realmscope://placed_world/78", {"--open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::vector<std::string> arguments = {program("vexel-app"), "--service-url", url};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back(c.link);
    if (c.arguments.front() == "--open") arguments.push_back(sequence.file("seq"));
    const std::size_t mark = analytics().size();
    GSubprocess* second = launch(arguments, logs.file("second.out"), app_environment());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(wait_for(second, 120), 0);
    const std::string said = text_of(logs.file("second.out"));
    EXPECT_NE(said.find("link handed to the running app"), std::string::npos) << said;
    // The running app's record of a link that arrived while it ran.
    const auto opened_internally = [&] {
      std::istringstream since(analytics().substr(std::min(mark, analytics().size())));
      for (std::string line; std::getline(since, line);) {
        if (line.find(c.link) != std::string::npos &&
            line.find("Internal uri") != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(pt::run_until(opened_internally)) << analytics().substr(mark);
  }

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, 120);
  stop_service();
}

// A placement in the window, saved by nobody yet, goes only on the user's word: the page's
// context menu over the "Save your placement" form offers nothing that loads the page again,
// and a link handed over while the form is up asks first. "Keep editing" keeps the form and the
// placement's pictures; "Throw away" deletes the pictures and opens the link's creation, whose
// Cancel returns to a page that holds no form.
TEST_F(AppWindowTest, AnUnsavedPlacementGoesOnlyOnTheUsersWord) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_all_opening_w1(url);
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const auto footer_shown = [&] {
    const Colour c = screen().at(131, 480 - 50);
    return c[0] > 200 && std::abs(c[2] - c[0]) < 12;
  };
  const std::vector<std::string> shots = placement_shots();
  const auto shots_kept = [&] { return fs::exists(shots[0]) && fs::exists(shots[1]); };

  // The whole placement: start the map, Save, Done on the improved map, one screenshot, Done.
  ASSERT_NO_FATAL_FAILURE(walk_to_the_form(app, app_stopped));
  // The form: its Cancel in the title bar, no footer, the pictures on disk.
  const auto form_shown = [&] {
    return title_bar_with_left_button(screen()) && !footer_shown() && shots_kept();
  };
  ASSERT_TRUE(pt::wait_until(form_shown, app_stopped)) << app_output();
  pt::run_for(1);
  const pt::ScreenImage form = screen();
  pt::save_screenshot(form, "app_placement_form");

  // The context menu over the form's heading, and Down and Return, which would choose the first
  // item that works: nothing pops up, and the page is not loaded again.
  std::size_t mark = analytics().size();
  ASSERT_TRUE(pt::click_at(160, 75, 3));
  ASSERT_TRUE(pt::press_key("Down"));
  const pt::ScreenImage menu = screen();
  pt::save_screenshot(menu, "app_placement_form_context_menu");
  ASSERT_TRUE(pt::press_key("Return"));

  // A link handed over: the app asks before the placement goes.
  const auto hand_over = [&] {
    GSubprocess* second = launch({program("vexel-app"), "realmscope://world/w1/open"},
                                 logs.file("second.out"), app_environment());
    EXPECT_EQ(wait_for(second, pt::kLoadedMachineSeconds), 0);
    std::optional<std::array<int, 4>> alert;
    EXPECT_TRUE(pt::wait_until(
        [&] {
          alert = alert_window("Save your placement");
          return alert.has_value();
        },
        app_stopped))
        << app_output();
    pt::run_for(0.5);
    return alert;
  };
  const std::optional<std::array<int, 4>> asked = hand_over();
  ASSERT_TRUE(asked);
  pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_placement_link_asks");
  // Whatever the menu's keys did has happened by now: no new load of the page.
  EXPECT_FALSE(saw_view_since(mark, "Creations")) << analytics().substr(mark);
  EXPECT_FALSE(saw_view_since(mark, "Web view")) << analytics().substr(mark);
  // With no menu to take it, Down may scroll the form a little: it is compared at the shift
  // that fits it best.
  int changed = 0;
  for (int shift = -48; shift <= 48; ++shift) {
    int at_shift = 0;
    for (int y = 60; y < 200; ++y) {
      for (int x = 150; x < 300; ++x) {
        at_shift += !pt::colours_near(form.at(x, y), menu.at(x, y + shift), 24);
      }
    }
    if (shift == -48 || at_shift < changed) changed = at_shift;
  }
  EXPECT_LT(changed, 200) << "something covers the form after the right click";

  // "Keep editing", the left half of the alert's bottom: the form and its pictures stay, nothing
  // opens.
  const auto [x, y, w, h] = *asked;
  ASSERT_TRUE(click_control(x + w / 4, y + h - 18));
  ASSERT_TRUE(pt::wait_until([&] { return !alert_window("Save your placement"); }, app_stopped))
      << "Keep editing did not close the alert";
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_placement_kept");
  ASSERT_TRUE(form_shown()) << app_output();
  EXPECT_FALSE(saw_view_since(mark, "Idle")) << analytics().substr(mark);

  // Asked again, "Throw away": the pictures go and the link's creation opens.
  const std::optional<std::array<int, 4>> again = hand_over();
  ASSERT_TRUE(again);
  const auto [x2, y2, w2, h2] = *again;
  ASSERT_TRUE(click_control(x2 + w2 * 3 / 4, y2 + h2 - 18));  // the right half
  ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "Idle"); }, app_stopped))
      << analytics().substr(mark);
  EXPECT_FALSE(fs::exists(shots[0]));
  EXPECT_FALSE(fs::exists(shots[1]));
  ASSERT_TRUE(pt::wait_until([&] { return title_bar_with_left_button(screen()); }, app_stopped));
  pt::save_screenshot(screen(), "app_placement_thrown_away_link_opened");

  // Its Cancel: the page on its tab, with no form left over.
  mark = analytics().size();
  ASSERT_TRUE(click_control(28, 22));
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view_since(mark, "Back from the camera"); }, app_stopped));
  EXPECT_TRUE(pt::wait_until(footer_shown, app_stopped));
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_page_after_thrown_away");
  EXPECT_FALSE(alert_window("Save your placement"));

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// The page's throw-away question, asked while the service holds the reply to the placement's
// upload, stays where it is while that reply comes and says what is true now: stored, its
// "Throw away" becomes "Leave the form" in the same place; the click lands on it, opens no placed
// world, and the service keeps the one placement it stored.
TEST_F(AppWindowTest, AReplyThatComesWhileThePageAsksMovesNothingUnderThePointer) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(900);
  const std::string url = start_service({"/api/placedworlds/=delay:12"});
  ASSERT_FALSE(url.empty());
  GSubprocess* app = launch_app_opening_w1(url);
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const std::vector<std::string> shots = placement_shots();
  const auto shots_kept = [&] { return fs::exists(shots[0]) && fs::exists(shots[1]); };

  // Start the map, Save, Done on the improved map, one screenshot, Done: the form.
  ASSERT_NO_FATAL_FAILURE(walk_to_the_form(app, app_stopped));
  ASSERT_TRUE(pt::wait_until([&] { return title_bar_with_left_button(screen()) && shots_kept(); },
                             app_stopped));

  ASSERT_NO_FATAL_FAILURE(type_a_title_and_save());
  // The service has the whole placement and holds the reply: the panel's Cancel, then the
  // title bar's: the question.
  ASSERT_NO_FATAL_FAILURE(cancel_held_upload_and_ask(app_stopped));
  std::optional<std::array<int, 2>> throw_away = throw_away_button(screen());
  pt::save_screenshot(screen(), "app_throw_away_asked_while_sent");

  // The reply comes: the service stored it, and the app, told so, lets its pictures go. The
  // question stays where it was and says so: its "Throw away" is now "Leave the form", in the
  // page's plain green.
  ASSERT_TRUE(pt::wait_until([&] { return !fs::exists(shots[0]); }, app_stopped)) << app_output();
  const auto leave_shown = [&] {
    const pt::ScreenImage shot = screen();
    int green = 0;
    for (int y = (*throw_away)[1] - 12; y <= (*throw_away)[1] + 12; ++y) {
      for (int x = (*throw_away)[0] - 100; x <= (*throw_away)[0] + 100; ++x) {
        green += pt::colours_near(shot.at(x, y), {59, 93, 35}, 20);
      }
    }
    return !throw_away_button(shot) && green > 1500;
  };
  const bool followed = pt::wait_until(leave_shown, app_stopped);
  pt::save_screenshot(screen(), "app_throw_away_after_reply");
  ASSERT_TRUE(followed) << "the question moved, went or kept saying it may be stored";
  pt::run_for(1);
  const std::size_t mark = analytics().size();
  ASSERT_TRUE(pt::click_at((*throw_away)[0], (*throw_away)[1]));
  // The page is on its placed worlds, without the form's Cancel; nothing was opened.
  const auto left_the_form = [&] {
    return saw_view_since(mark, "Placed worlds") && !title_bar_with_left_button(screen());
  };
  const bool left = pt::wait_until(left_the_form, app_stopped);
  pt::save_screenshot(screen(), "app_throw_away_after_reply_answered");
  ASSERT_TRUE(left) << analytics().substr(mark);
  pt::run_for(2);
  EXPECT_FALSE(saw_view_since(mark, "Idle")) << analytics().substr(mark);
  EXPECT_EQ(analytics().find("placed_world/", mark), std::string::npos) << analytics().substr(mark);
  EXPECT_EQ(stored_placed_worlds(), 1u);

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// The page's question over the form takes Escape as "Keep editing" wherever the keys are: after
// a click on its dimmed backdrop, and after one in the title bar. Then a failure that comes
// just as the person clicks the panel's Cancel (where Retry then lies) presses nothing: the
// service stores nothing and the panel keeps its failure, whose Retry works once it has
// settled.
TEST_F(AppWindowTest, TheQuestionTakesEscapeAnywhereAndAFailureUnderAClickPressesNothing) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  // The upload's first request fails.
  GSubprocess* app = start_all_opening_w1(url, {"/api/placedworlds/=500"});
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const std::vector<std::string> shots = {documents.file("temp/screenshot0.jpg"),
                                          documents.file("temp/screenshot0_with_content.jpg")};
  const auto form_shown = [&] {
    return title_bar_with_left_button(screen()) && fs::exists(shots[0]) && fs::exists(shots[1]);
  };
  ASSERT_NO_FATAL_FAILURE(walk_to_the_form(app, app_stopped));
  ASSERT_TRUE(pt::wait_until(form_shown, app_stopped)) << app_output();

  const auto asked = [&] { return throw_away_button(screen()).has_value(); };
  const struct {
    const char* where;
    int x, y;
  } clicks[] = {{"the backdrop", 160, 60}, {"the title bar's title", 160, 22}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.where);
    pt::run_for(platform::kPressSettleSeconds);  // the title bar's Cancel takes clicks again
    ASSERT_TRUE(pt::click_at(28, 22));           // Cancel: the page asks
    ASSERT_TRUE(pt::wait_until(asked, app_stopped)) << app_output();
    ASSERT_TRUE(pt::click_at(c.x, c.y));
    pt::save_screenshot(screen(),
                        std::string("app_question_clicked_") + (c.y < 44 ? "bar" : "page"));
    ASSERT_TRUE(asked());
    ASSERT_TRUE(pt::press_key("Escape"));
    EXPECT_TRUE(pt::wait_until([&] { return !asked(); }, app_stopped)) << "Escape was not taken";
    pt::run_for(0.5);  // a moment for a placement thrown away to go
    EXPECT_TRUE(form_shown());
  }

  // A title, and Return: Save placement. The first upload fails; the click meant for the
  // running panel's Cancel comes just as the failure shows.
  ASSERT_NO_FATAL_FAILURE(type_a_title_and_save());
  ASSERT_TRUE(pt::wait_until([&] { return panel_failure_shown(); }, app_stopped)) << app_output();
  ASSERT_TRUE(pt::click_at_once(130, 274));
  pt::save_screenshot(screen(), "app_failure_under_a_click");
  // Long enough for a Retry the click pressed to be stored.
  pt::run_for(3);
  EXPECT_EQ(stored_placed_worlds(), 0u);
  EXPECT_TRUE(panel_failure_shown());
  // Retry once the failure has settled: the placement is stored.
  ASSERT_TRUE(pt::click_at(88, 274));
  EXPECT_TRUE(pt::wait_until([&] { return stored_placed_worlds() == 1; }, app_stopped))
      << app_output();

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// An alert whose one button ends the app waits for that button: Escape leaves it up and the app
// running, and its OK ends the app.
TEST_F(AppWindowTest, EscapeLeavesAnAlertWhoseButtonEndsTheAppUp) {
  VEXEL_REQUIRE_DISPLAY();
  const struct {
    const char* title;
    const char* device_model;
    bool motion;  // the sequence has its device motion
  } cases[] = {
      {"Unsupported device", "iPhone6,1", true},
      // The device's profile promises device motion that the sequence lacks.
      {"Hardware unresponsive", "iPhone4,1", false},
  };
  start_bus();
  write_world_and_sequence(900);
  const std::string url = start_service({});
  ASSERT_FALSE(url.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    util::testing::TempDirectory folder;
    platform::SyntheticSequenceOptions o;
    o.width = 320;
    o.height = 240;
    o.frame_count = 300;
    o.device_model = c.device_model;
    platform::SyntheticSequence(o).write(folder.file("seq"));
    if (!c.motion) fs::remove(folder.file("seq/motion.txt"));
    GSubprocess* app = launch({program("vexel-app"), "--documents", documents.path(),
                               "--service-url", url, folder.file("seq")},
                              logs.file("app.out"), app_environment());
    ASSERT_NE(app, nullptr);
    const auto app_stopped = [&] { return stopped(app); };
    std::optional<std::array<int, 4>> alert;
    ASSERT_TRUE(
        pt::wait_until([&] { return (alert = alert_window(c.title)).has_value(); }, app_stopped))
        << app_output();
    const auto [x, y, w, h] = *alert;
    // Without a window manager the keys go to the window under the pointer.
    ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + 10)}));
    ASSERT_TRUE(pt::press_key("Escape"));
    pt::run_for(1);  // a moment for the app to end if it would
    EXPECT_EQ(app_stopped(), "");
    EXPECT_TRUE(alert_window(c.title));
    // OK, its one button, across the dialog's bottom.
    ASSERT_TRUE(pt::click_at(x + w / 2, y + h - 18));
    EXPECT_EQ(wait_for(app, pt::kLoadedMachineSeconds), 1) << app_output();
  }
  stop_service();
}

// Closing the window ends the app, with success, whichever of its dialogs is open: an alert
// (the "UI Error" of a page that could not load), the share choice, or the compose screen.
TEST_F(AppWindowTest, ClosingTheWindowEndsTheAppWhileADialogIsOpen) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(300);
  const std::string url = start_service_with_sharing_page();
  ASSERT_FALSE(url.empty());
  // Nothing answers at the address of a service that has ended: the page cannot load there.
  GSubprocess* ended = launch({program("vexel-service"), "--port", "0", service_folder.path()}, "");
  ASSERT_NE(ended, nullptr);
  const std::string no_service = pt::read_service_url(ended);
  ASSERT_FALSE(no_service.empty());
  g_subprocess_force_exit(ended);
  wait_for(ended, 30);

  const struct {
    const char* dialog;  // the window's title
    bool page_loads;
    bool choose_facebook;  // in the share choice
  } cases[] = {
      {"UI Error", false, false},
      {"Share to...", true, false},
      {"Facebook", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    GSubprocess* app =
        launch({program("vexel-app"), "--documents", documents.path(), "--service-url",
                c.page_loads ? url : no_service, sequence.file("seq")},
               logs.file("app.out"), app_environment());
    ASSERT_NE(app, nullptr);
    if (c.page_loads) {
      ASSERT_TRUE(share_from_the_page()) << app_output();
    }
    if (c.choose_facebook) {
      ASSERT_TRUE(choose_facebook());
    }
    ASSERT_TRUE(pt::run_until([&] { return window_shown(c.dialog); })) << app_output();
    pt::run_for(0.5);
    pt::save_screenshot(pt::read_screen(0, 0, 400, 600), std::string("app_close_over_") + c.dialog);
    ASSERT_TRUE(pt::ask_to_close("Realmscope"));
    EXPECT_EQ(wait_for(app, 120), 0) << app_output();
  }
  stop_service();
}

// While the "Save your placement" form holds a placement not yet saved, the window's close
// asks first, and the app ends only on the person's word: "Keep editing" keeps the app, the
// form and its pictures; "Quit" ends the app with success, the pictures deleted and nothing
// stored. The question is no wider than the window.
TEST_F(AppWindowTest, ClosingTheWindowAsksFirstWhileAPlacementIsPending) {
  VEXEL_REQUIRE_DISPLAY();
  GSubprocess* app = start_on_the_form();
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };

  const auto close_and_wait_for_the_question = [&] {
    EXPECT_TRUE(pt::ask_to_close("Realmscope"));
    std::optional<std::array<int, 4>> asked;
    EXPECT_TRUE(pt::wait_until(
        [&] { return (asked = alert_window("Save your placement")).has_value(); }, app_stopped))
        << app_output();
    return asked;
  };
  const std::optional<std::array<int, 4>> asked = close_and_wait_for_the_question();
  ASSERT_TRUE(asked);
  EXPECT_LE((*asked)[2], 320);
  pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_close_asks");
  // "Keep editing", the left half of the alert's bottom.
  ASSERT_TRUE(click_control((*asked)[0] + (*asked)[2] / 4, (*asked)[1] + (*asked)[3] - 18));
  ASSERT_TRUE(pt::wait_until([&] { return !alert_window("Save your placement"); }, app_stopped));
  pt::run_for(1);  // a moment for the app to end if it would
  ASSERT_EQ(app_stopped(), "");
  EXPECT_TRUE(title_bar_with_left_button(screen()));
  EXPECT_TRUE(placement_shots_kept());

  // "Quit", the right half.
  const std::optional<std::array<int, 4>> again = close_and_wait_for_the_question();
  ASSERT_TRUE(again);
  ASSERT_TRUE(click_control((*again)[0] + (*again)[2] * 3 / 4, (*again)[1] + (*again)[3] - 18));
  EXPECT_EQ(wait_for(app, pt::kLoadedMachineSeconds), 0) << app_output();
  for (const std::string& shot : placement_shots()) EXPECT_FALSE(fs::exists(shot)) << shot;
  EXPECT_EQ(stored_placed_worlds(), 0u);
  stop_service();
}

// A question asked while the placement's upload waits for the service's answer follows that
// answer when it comes: refused (a 500), it becomes the question asked before the placement
// was sent; stored, it says so under "Placement saved" and asks only whether to go on, the
// link's "Open link" opening the link's creation and the close's "Quit" ending the app. The
// first upload is refused under one question, and Retry's is stored under the other.
class PlacementQuestionTest : public AppWindowTest {
 protected:
  void follow_the_answers(bool close_first) {
    GSubprocess* app =
        start_on_the_form({"/api/placedworlds/=delay:12,500", "/api/placedworlds/=delay:12"});
    ASSERT_NE(app, nullptr);
    const auto app_stopped = [&] { return stopped(app, kCreationErrors); };

    const auto close = [&] { EXPECT_TRUE(pt::ask_to_close("Realmscope")); };
    const auto link = [&] { hand_over("realmscope://world/w1/open"); };
    const std::function<void()> first = close_first ? std::function<void()>(close) : link;
    const std::function<void()> second = close_first ? std::function<void()>(link) : close;
    std::optional<std::array<int, 4>> alert;
    const auto alert_shown = [&](const char* title,
                                 const std::function<bool(const std::array<int, 4>&)>& fits) {
      return pt::wait_until(
          [&] {
            alert = alert_window(title);
            return alert && fits(*alert);
          },
          app_stopped);
    };
    const auto any = [](const std::array<int, 4>&) { return true; };
    // Each question answered is no wider than the window.
    const auto click_half = [&](bool right) {
      const auto [x, y, w, h] = *alert;
      EXPECT_LE(w, 320);
      return click_control(x + (right ? w * 3 / 4 : w / 4), y + h - 18);
    };

    // The question about a placement never sent, to compare: "Keep editing".
    first();
    ASSERT_TRUE(alert_shown("Save your placement", any)) << app_output();
    const std::array<int, 4> unsent = *alert;
    ASSERT_TRUE(click_half(false));
    ASSERT_TRUE(pt::wait_until([&] { return !alert_window("Save your placement"); }, app_stopped));

    // Saved, and asked again while the service holds its answer: the question says that the
    // service may have the placement, which takes more lines.
    ASSERT_NO_FATAL_FAILURE(type_a_title_and_save());
    ASSERT_TRUE(pt::wait_until([&] { return upload_body_whole(); }, app_stopped)) << app_output();
    first();
    ASSERT_TRUE(alert_shown("Save your placement", any));
    pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_question_while_sent");
    EXPECT_GT((*alert)[3], unsent[3]) << "the question does not say the placement was sent";
    // The refusal: the question asked before the placement was sent, in its place.
    ASSERT_TRUE(alert_shown("Save your placement", [&](const std::array<int, 4>& a) {
      return a[3] == unsent[3];
    })) << app_output();
    pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_question_after_refusal");
    EXPECT_EQ(stored_placed_worlds(), 0u);
    ASSERT_TRUE(click_half(false));  // "Keep editing"
    ASSERT_TRUE(pt::wait_until([&] { return !alert_window("Save your placement"); }, app_stopped));
    pt::run_for(1);  // a moment for the app to end, or the placement to go, if they would
    ASSERT_EQ(app_stopped(), "");
    EXPECT_TRUE(placement_shots_kept());

    // Retry under the panel's failure, and the other question while the service holds the
    // answer; then the service stores it.
    ASSERT_TRUE(pt::wait_until([&] { return panel_failure_shown(); }, app_stopped));
    ASSERT_TRUE(click_control(88, 274));
    ASSERT_TRUE(pt::wait_until([&] { return panel_running_shown(); }, app_stopped));
    second();
    ASSERT_TRUE(alert_shown("Save your placement", any));
    ASSERT_EQ(stored_placed_worlds(), 0u) << "the answer came before the question";
    ASSERT_TRUE(alert_shown("Placement saved", any)) << app_output();
    pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_question_after_storing");
    EXPECT_FALSE(alert_window("Save your placement"));
    EXPECT_EQ(stored_placed_worlds(), 1u);
    for (const std::string& shot : placement_shots()) EXPECT_FALSE(fs::exists(shot)) << shot;
    const std::size_t mark = analytics().size();
    ASSERT_TRUE(click_half(true));  // "Open link", or "Quit"
    if (close_first) {
      // The link's creation opens; with nothing pending, the close ends the app at once.
      EXPECT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "Idle"); }, app_stopped))
          << analytics().substr(mark);
      ASSERT_TRUE(pt::ask_to_close("Realmscope"));
    }
    EXPECT_EQ(wait_for(app, pt::kLoadedMachineSeconds), 0) << app_output();
    EXPECT_EQ(stored_placed_worlds(), 1u);
    stop_service();
  }
};

TEST_F(PlacementQuestionTest, RefusedUnderTheLinksQuestionStoredUnderTheClosesQuestion) {
  VEXEL_REQUIRE_DISPLAY();
  follow_the_answers(false);
}

TEST_F(PlacementQuestionTest, RefusedUnderTheClosesQuestionStoredUnderTheLinksQuestion) {
  VEXEL_REQUIRE_DISPLAY();
  follow_the_answers(true);
}

// The program's compose screen waits for xdg-open's answer before it tells the result: where
// the browser could not be started (the opener exits 3), the screen stays for another Post;
// where the page opened, it goes.
TEST_F(AppWindowTest, TheComposeScreenStaysWhenTheBrowserCouldNotBeStarted) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(300);
  const std::string url = start_service_with_sharing_page();
  ASSERT_FALSE(url.empty());
  const struct {
    int status;  // the opener's
    bool screen_stays;
  } cases[] = {{3, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("opener status " + std::to_string(c.status));
    // A stand-in xdg-open first on the app's PATH, noting the URL it was given.
    util::testing::TempDirectory opener;
    util::testing::write_text_file(opener.file("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                                                opener.file("url") + "'\nexit " +
                                                                std::to_string(c.status) + "\n");
    ASSERT_EQ(chmod(opener.file("xdg-open").c_str(), 0755), 0);
    auto environment = app_environment();
    const char* path = g_getenv("PATH");
    environment.emplace_back("PATH", opener.path() + ":" + (path ? path : ""));
    GSubprocess* app = launch({program("vexel-app"), "--documents", documents.path(),
                               "--service-url", url, sequence.file("seq")},
                              logs.file("app.out"), environment);
    ASSERT_NE(app, nullptr);
    const auto app_stopped = [&] { return stopped(app); };
    ASSERT_TRUE(share_from_the_page()) << app_output();
    ASSERT_TRUE(choose_facebook());
    ASSERT_TRUE(pt::wait_until([&] { return window_shown("Facebook"); }, app_stopped));
    // Ctrl+Return presses Post (the comment has the keys). A press the screen was not ready
    // for yet is made again while the opener has not been asked: one more while the post
    // waits would be ignored anyway.
    ASSERT_TRUE(pt::wait_until(
        [&] {
          if (window_shown("Result")) return true;
          if (!fs::exists(opener.file("url"))) press_in_window("Facebook", "ctrl+Return");
          pt::run_for(1);
          return window_shown("Result");
        },
        app_stopped));
    EXPECT_EQ(text_of(opener.file("url")),
              "https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fwww.realmscope.example"
              "%2Fplaced_world%2F42");
    pt::run_for(0.5);
    pt::save_screenshot(pt::read_screen(0, 0, 400, 600),
                        "app_share_result_" + std::to_string(c.status));
    ASSERT_TRUE(press_in_window("Result", "Return"));  // "OK!"
    ASSERT_TRUE(pt::wait_until([&] { return !window_shown("Result"); }, app_stopped));
    if (c.screen_stays) {
      pt::run_for(0.5);
      EXPECT_TRUE(window_shown("Facebook"));
    } else {
      EXPECT_TRUE(pt::wait_until([&] { return !window_shown("Facebook"); }, app_stopped));
    }
    ASSERT_TRUE(pt::ask_to_close("Realmscope"));
    EXPECT_EQ(wait_for(app, 120), 0) << app_output();
  }
  stop_service();
}

// A page that could not be loaded, with the "UI Error" alert answered "No": the window says
// so and how to try again, and F5 brings the page once the service is back.
class PageFailureTest : public AppWindowTest {
 protected:
  // The local service again, at the address it had.
  void restart_service(const std::string& url) {
    const std::string port = url.substr(url.rfind(':') + 1);
    service_ = launch(
        {program("vexel-service"), "--port", port.substr(0, port.find('/')), service_folder.path()},
        "", {});
    ASSERT_NE(service_, nullptr);
    std::string banner;
    ASSERT_EQ(pt::read_service_url(service_, &banner), url) << banner;
  }
  // The app, with the service's address and no link.
  GSubprocess* launch_app(const std::string& url) {
    return launch({program("vexel-app"), "--documents", documents.path(), "--service-url", url,
                   sequence.file("seq")},
                  logs.file("app.out"), app_environment());
  }
  // A private bus, the service offering w1, and the app with no link; null when the service
  // did not start. url: the service's address.
  GSubprocess* start_all(std::string& url) {
    start_bus();
    write_world_and_sequence(900);
    url = start_service({});
    return url.empty() ? nullptr : launch_app(url);
  }
  // A private bus, and the app started with the address of a service that has ended, where
  // the service can come back (url); null when the service did not start.
  GSubprocess* start_app_with_the_service_down(std::string& url) {
    start_bus();
    write_world_and_sequence(900);
    url = start_service({});
    if (url.empty()) return nullptr;
    stop_service();
    return launch_app(url);
  }
  // Waits for the condition while the app runs; false when it ended or the time passed.
  static bool while_running(GSubprocess* app, const std::function<bool()>& condition,
                            double seconds) {
    const auto ended = [&] { return g_subprocess_get_identifier(app) == nullptr; };
    return pt::run_until([&] { return ended() || condition(); }, seconds) && !ended();
  }
  // Clicks "No", the left button along the bottom of the "UI Error" alert's dialog.
  static bool click_ui_error_no() {
    gchar* out = nullptr;
    gint status = -1;
    const gchar* argv[] = {"xdotool",           "search",  "--name", "UI Error",
                           "getwindowgeometry", "--shell", "%@",     nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, nullptr, &status, nullptr)) {
      return false;
    }
    // The largest window that answers to the name is the dialog.
    int x = 0, y = 0, w = 0, h = 0, best_w = 0, best_h = 0, best_x = 0, best_y = 0;
    for (const std::string& line : util::split(out ? out : "", "\n")) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") x = value;
      if (key == "Y") y = value;
      if (key == "WIDTH") w = value;
      if (key == "HEIGHT") h = value;
      if (key == "SCREEN" && w * h > best_w * best_h) {
        best_x = x, best_y = y, best_w = w, best_h = h;
      }
    }
    g_free(out);
    return best_w > 40 && best_h > 40 && click_control(best_x + best_w / 4, best_y + best_h - 16);
  }
  // The failure's screen: the page's frame dark with a line of text (and its button) across its
  // middle, and no splash or camera image around it.
  bool failure_line_shown() const {
    const pt::ScreenImage shot = screen();
    return pt::colours_near(shot.at(160, 100), {0, 0, 0}, 8) &&
           pt::colours_near(shot.at(160, 380), {0, 0, 0}, 8) &&
           shot.distinct_colours(0, 100, 320, 80) == 1 &&
           shot.distinct_colours(0, 215, 320, 45) > 3;
  }
  // The middle of the failure's "Try again" button, a light field under its line in the dark
  // page frame; nullopt while there is none.
  static std::optional<std::array<int, 2>> try_again_button(const pt::ScreenImage& shot) {
    int top = -1, bottom = -1, left = 320, right = -1;
    for (int y = 150; y < 380; ++y) {
      int run = 0, run_start = 0;
      for (int x = 0; x < 320; ++x) {
        const Colour c = shot.at(x, y);
        const bool light = c[0] > 190 && c[1] > 190 && c[2] > 190;
        if (light && run++ == 0) run_start = x;
        if (!light) run = 0;
        // No letter of the line is this wide.
        if (run == 50) {
          if (top < 0) top = y;
          bottom = y;
          left = std::min(left, run_start);
          right = std::max(right, x);
        }
      }
    }
    if (top < 0 || bottom - top < 10) return std::nullopt;
    return std::array<int, 2>{(left + right) / 2, (top + bottom) / 2};
  }
  // Clicks the failure's "Try again" once it shows.
  void click_try_again(const std::function<std::string()>& app_stopped) const {
    std::optional<std::array<int, 2>> button;
    ASSERT_TRUE(pt::wait_until([&] { return (button = try_again_button(screen())).has_value(); },
                               app_stopped));
    ASSERT_TRUE(click_control((*button)[0], (*button)[1]));
  }
  // The "UI Error" alert is answered "No": the failure's line shows, and the title bar is its
  // plain background (no button, no title of the screen before).
  void answer_no(GSubprocess* app, const std::string& picture) {
    if (!while_running(app, ui_error_shown, pt::kLoadedMachineSeconds)) {
      pt::save_screenshot(screen(), picture + "_no_alert");
      FAIL() << app_output();
    }
    pt::run_for(0.5);
    pt::save_screenshot(screen(), picture + "_ui_error");
    ASSERT_TRUE(click_ui_error_no());
    ASSERT_TRUE(while_running(
        app, [&] { return !ui_error_shown() && failure_line_shown(); }, pt::kLoadedMachineSeconds))
        << app_output();
    const pt::ScreenImage shot = screen();
    pt::save_screenshot(shot, picture + "_not_loaded");
    for (const int y : {10, 22, 34}) EXPECT_EQ(shot.distinct_colours(0, y, 320, 1), 1) << y;
  }
  // With the service back at its address, F5 over the window brings the page, which tells
  // analytics of the view; then the app ends.
  void f5_brings_the_page(GSubprocess* app, const std::string& url, const std::string& view,
                          const std::string& picture) {
    const std::size_t mark = analytics().size();
    restart_service(url);
    ASSERT_TRUE(pt::xdotool({"mousemove", "160", "300"}));
    ASSERT_TRUE(pt::press_key("F5"));
    ASSERT_TRUE(while_running(
        app, [&] { return saw_view_since(mark, view); }, pt::kLoadedMachineSeconds))
        << app_output();
    pt::run_for(1);
    pt::save_screenshot(screen(), picture + "_after_f5");
    EXPECT_FALSE(failure_line_shown());
    EXPECT_FALSE(ui_error_shown());
    g_subprocess_send_signal(app, SIGTERM);
    wait_for(app, 10);
    stop_service();
  }
};

TEST_F(PageFailureTest, AtStartUpWithTheServiceDownNoThenF5BringsThePage) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_app_with_the_service_down(url);
  ASSERT_NE(app, nullptr);
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_start"));
  ASSERT_NO_FATAL_FAILURE(f5_brings_the_page(app, url, "Creations", "app_start"));
}

// The service takes the page's connection at start-up but never answers (stopped): at its
// deadline (shortened by the setting here) the load is stopped and the page counts as not
// loaded, so "No" leaves the failure's line and its "Try again" rather than a screen nothing
// leads on from; the service's late answer brings nothing over it, and once the service runs
// again the button brings the page.
TEST_F(PageFailureTest, AtStartUpWithTheServiceStalledTheLoadEndsAndTryAgainBringsThePage) {
  VEXEL_REQUIRE_DISPLAY();
  start_bus();
  write_world_and_sequence(900);
  const std::string url = start_service({});
  ASSERT_FALSE(url.empty());
  fs::create_directories(documents.file("downloaded_configs/configs"));
  util::testing::write_text_file(documents.file("downloaded_configs/configs/Vexel.conf"),
                                 "[blockterra]\nui_load_timeout = 10\n");
  ASSERT_TRUE(g_subprocess_get_identifier(service_));
  g_subprocess_send_signal(service_, SIGSTOP);
  GSubprocess* app = launch_app(url);
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app); };
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_stalled"));
  EXPECT_NE(app_output().find("The page did not answer within 10 seconds."), std::string::npos)
      << app_output();

  // The service answers what it took; the stopped load shows none of it.
  const std::size_t mark = analytics().size();
  g_subprocess_send_signal(service_, SIGCONT);
  pt::run_for(2);
  EXPECT_TRUE(failure_line_shown());
  EXPECT_FALSE(saw_view_since(mark, "Creations"));
  ASSERT_NO_FATAL_FAILURE(click_try_again(app_stopped));
  const bool back = pt::wait_until(
      [&] { return saw_view_since(mark, "Creations") && !failure_line_shown(); }, app_stopped);
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_stalled_try_again");
  ASSERT_TRUE(back) << app_output();
  EXPECT_FALSE(ui_error_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// A footer tab pressed while the page could not be loaded tries it again, as F5 does: with the
// service still down the page says again that it failed; with the service back the page opens
// on the tab pressed, and Search takes what is typed into its field.
TEST_F(PageFailureTest, AtStartUpWithTheServiceDownATabTriesThePageAgainAndOpensOnIt) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_app_with_the_service_down(url);
  ASSERT_NE(app, nullptr);
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_tab"));
  constexpr int kSearchTabX = 224, kTabY = 453;
  ASSERT_TRUE(pt::click_at(kSearchTabX, kTabY));
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_tab_down"));

  std::size_t mark = analytics().size();
  restart_service(url);
  ASSERT_TRUE(pt::click_at(kSearchTabX, kTabY));
  ASSERT_TRUE(while_running(
      app, [&] { return saw_view_since(mark, "Search"); }, pt::kLoadedMachineSeconds))
      << app_output();
  EXPECT_FALSE(saw_view_since(mark, "Creations"));
  // The keys go to the window under the pointer, and there to the search field.
  mark = analytics().size();
  ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "w1"}));
  ASSERT_TRUE(pt::press_key("Return"));
  const auto searched = [&] {
    std::istringstream since(analytics().substr(std::min(mark, analytics().size())));
    for (std::string line; std::getline(since, line);) {
      if (line.find("\"action\":\"search\"") != std::string::npos &&
          line.find("\"label\":\"w1\"") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(while_running(app, searched, pt::kLoadedMachineSeconds)) << analytics().substr(mark);
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_tab_search_after_failure");
  EXPECT_FALSE(failure_line_shown());
  EXPECT_FALSE(ui_error_shown());
  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, 10);
  stop_service();
}

TEST_F(PageFailureTest, LeavingACreationWithTheServiceDownNoThenF5BringsThePage) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_all_opening_w1(url);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(camera_screen_shown(app)) << app_output();

  // The service goes; Cancel leaves the creation for a page that cannot come. Neither the
  // creation's frame nor its title bar's Cancel stays.
  stop_service();
  // Cancel, again while nothing came of it: a click that lands while the title bar is being
  // laid out again goes nowhere, and a person would click once more.
  const auto cancel_taken = [&] {
    pt::click_at(28, 22);
    return pt::run_until(ui_error_shown, 5);
  };
  ASSERT_TRUE(while_running(app, cancel_taken, pt::kLoadedMachineSeconds)) << app_output();
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_creation"));
  ASSERT_NO_FATAL_FAILURE(f5_brings_the_page(app, url, "Back from the camera", "app_creation"));
}

// A link to a creation on an image whose descriptor the service has not made yet: the
// "Generating Image" alert has only OK, and after it the panel must not stay over the page with
// buttons that do nothing. The page is back and takes clicks: its More tab answers.
TEST_F(AppWindowTest, AFatalDownloadFailureEndsOnTheAlertsOkAndAPageThatAnswers) {
  VEXEL_REQUIRE_DISPLAY();
  // The service has no image descriptors: it answers 404, "not generated".
  std::string url;
  GSubprocess* app = start_all_opening_w1(url);
  ASSERT_NE(app, nullptr);
  const auto environment = app_environment();
  ASSERT_TRUE(camera_screen_shown(app)) << app_output();

  std::size_t mark = analytics().size();
  GSubprocess* second =
      launch({program("vexel-app"), "realmscope://world/w1/open?image=http://images.test/none.png"},
             logs.file("second.out"), environment);
  wait_for(second, 60);
  const std::string said = text_of(logs.file("second.out"));
  ASSERT_NE(said.find("link handed to the running app"), std::string::npos) << said;

  std::optional<std::array<int, 4>> alert;
  ASSERT_TRUE(pt::run_until(
      [&] {
        alert = alert_window("Generating Image");
        return alert.has_value();
      },
      120))
      << app_output();
  pt::run_for(0.5);
  pt::save_screenshot(pt::read_screen(0, 0, 640, 640), "app_generating_image_alert");
  // OK, the alert's one button, fills the bottom of the dialog.
  const auto [x, y, w, h] = *alert;
  ASSERT_TRUE(click_control(x + w / 2, y + h - 18));
  ASSERT_TRUE(pt::run_until([&] { return !alert_window("Generating Image"); }))
      << "the alert's OK did not close it";
  EXPECT_TRUE(pt::run_until([&] { return saw_view_since(mark, "Back from the camera"); }))
      << analytics().substr(mark);
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_page_after_generating_image");

  // Nothing covers the page: its footer's More tab answers a click.
  mark = analytics().size();
  ASSERT_TRUE(pt::click_at(288, 453));
  EXPECT_TRUE(pt::run_until([&] { return saw_view_since(mark, "More"); }))
      << "the page took no click: " << analytics().substr(mark);
  EXPECT_FALSE(ui_error_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, 10);
  stop_service();
}

// The page's own process ends (a crash, or the kernel's out-of-memory killer) while the "Save
// your placement" form holds a typed title and description, and the page asks whether the
// placement goes: the page comes back by itself, with the form, its pictures and its text (the
// question, the page's alone, gone), and the placement is saved from there with that text.
TEST_F(AppWindowTest, ThePlacementFormComesBackWithItsTextWhenThePagesProcessEnds) {
  VEXEL_REQUIRE_DISPLAY();
  GSubprocess* app = start_on_the_form();
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const auto form_shown = [&] { return placement_form_shown(); };

  // A title and a description typed, each once its field shows the focus ring: the ring moves
  // only after every key before it, so what the page told the app as the text changed has
  // gone out by then. The title bar's Cancel then asks whether the placement goes; the
  // question shows once the page has run the app's Cancel, which the app sent after reading
  // the text back.
  const auto focused = [&](int top, int bottom) {
    const pt::ScreenImage shot = screen();
    int ring = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 12; x < 17; ++x) ring += pt::colours_near(shot.at(x, y), {88, 151, 226}, 40);
    }
    return ring > 20;
  };
  const auto title_focused = [&] { return focused(220, 264); };
  const auto description_focused = [&] { return focused(285, 371); };
  ASSERT_TRUE(pt::click_at(160, 242));
  ASSERT_TRUE(pt::wait_until(title_focused, app_stopped));
  ASSERT_TRUE(pt::xdotool({"type", "--delay", "20", "Table top"}));
  ASSERT_TRUE(pt::press_key("Tab"));
  ASSERT_TRUE(pt::wait_until(description_focused, app_stopped));
  ASSERT_TRUE(pt::xdotool({"type", "--delay", "20", "By the window"}));
  ASSERT_TRUE(pt::press_key("shift+Tab"));
  ASSERT_TRUE(pt::wait_until(title_focused, app_stopped));
  pt::save_screenshot(screen(), "app_process_form_typed");
  ASSERT_TRUE(pt::click_at(28, 22));
  ASSERT_TRUE(pt::wait_until([&] { return throw_away_button(screen()).has_value(); }, app_stopped))
      << app_output();
  pt::save_screenshot(screen(), "app_process_form_asks");

  ASSERT_GT(kill_page_processes(app), 0);
  const bool back = pt::wait_until(form_shown, app_stopped);
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_process_form_back");
  ASSERT_TRUE(back) << app_output();
  EXPECT_FALSE(ui_error_shown());

  // Saved from there: Return in the title field. The service stores the text and both
  // pictures.
  ASSERT_TRUE(pt::click_at(160, 242));
  ASSERT_TRUE(pt::wait_until(title_focused, app_stopped));
  ASSERT_TRUE(pt::press_key("Return"));
  std::error_code error;
  std::string record;
  const auto stored = [&] {
    for (fs::directory_iterator it(service_folder.file("placedworlds"), error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".json") record = text_of(it->path().string());
    }
    return !record.empty();
  };
  ASSERT_TRUE(pt::wait_until(stored, app_stopped)) << app_output();
  const nlohmann::json placed = nlohmann::json::parse(record, nullptr, false);
  ASSERT_TRUE(placed.is_object()) << record;
  EXPECT_EQ(placed.value("title", ""), "Table top") << record;
  EXPECT_EQ(placed.value("desc", ""), "By the window") << record;
  std::size_t pictures = 0;
  for (fs::directory_iterator it(service_folder.file("screenshots"), error), end;
       !error && it != end; it.increment(error)) {
    for (fs::directory_iterator in(it->path(), error), last; !error && in != last;
         in.increment(error)) {
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 2u);
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_process_form_saved");

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// The page's own process ends once the service has stored the placement: with the answer held
// behind the page's question (Save placement under a slow service, the panel's Cancel, the
// title bar's Cancel, then the reply), or just after the form said "Placement saved". The page
// comes back by itself with the form saved, its line naming the placed world, under the title
// bar's Back, which leads on to the placed worlds.
TEST_F(AppWindowTest, TheSavedFormComesBackWhenThePagesProcessEnds) {
  VEXEL_REQUIRE_DISPLAY();
  const struct {
    const char* name;
    bool held;  // the reply comes while the page asks
  } cases[] = {{"the answer held behind the question", true},
               {"just after Placement saved", false}};
  write_world_and_sequence(900);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each app's own output: the launch writes over the file, not after what it held.
    fs::remove(logs.file("app.out"));
    fs::remove(logs.file("app.out.err"));
    start_bus();
    const std::string url = start_service(
        c.held ? std::vector<std::string>{"/api/placedworlds/=delay:9"} : std::vector<std::string>{});
    ASSERT_FALSE(url.empty());
    GSubprocess* app = launch_app_opening_w1(url);
    ASSERT_NE(app, nullptr);
    const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
    const std::vector<std::string> shots = placement_shots();
    const std::size_t stored_before = stored_placed_worlds();
    ASSERT_NO_FATAL_FAILURE(walk_to_the_form(app, app_stopped));
    ASSERT_TRUE(pt::wait_until(
        [&] { return title_bar_with_left_button(screen()) && fs::exists(shots[1]); }, app_stopped));
    // A title typed into the form's first field, and Return: Save placement.
    ASSERT_TRUE(pt::click_at(160, 75));
    ASSERT_TRUE(pt::press_key("Tab"));
    ASSERT_TRUE(pt::xdotool({"type", "--delay", "20", "Table"}));
    ASSERT_TRUE(pt::press_key("Return"));
    if (c.held) {
      ASSERT_NO_FATAL_FAILURE(cancel_held_upload_and_ask(app_stopped));
    }
    // Stored: the app lets the placement's pictures go.
    ASSERT_TRUE(pt::wait_until([&] { return !fs::exists(shots[1]); }, app_stopped))
        << app_output();
    // The saved form: its line in green, the title bar's Back, no question.
    const auto saved_form_shown = [&] {
      const pt::ScreenImage shot = screen();
      int line = 0;
      for (int y = 45; y < 480; ++y) {
        for (int x = 0; x < 320; ++x) line += pt::colours_near(shot.at(x, y), {217, 234, 211}, 8);
      }
      return line > 3000 && title_bar_with_left_button(shot) && !throw_away_button(shot);
    };
    if (!c.held) {
      ASSERT_TRUE(pt::wait_until(saved_form_shown, app_stopped));
    }
    pt::save_screenshot(screen(), std::string("app_saved_before_end_") + (c.held ? "held" : "shown"));

    // The app says when the page's process ended, and clears the title bar as it loads the
    // page again: what shows after that is the new page's.
    const auto ends = [&] {
      const std::string said = app_output();
      std::size_t n = 0;
      for (auto at = said.find("The page's process "); at != std::string::npos;
           at = said.find("The page's process ", at + 1)) {
        ++n;
      }
      return n;
    };
    const std::size_t ended_before = ends();
    const std::size_t mark = analytics().size();
    ASSERT_GT(kill_page_processes(app), 0);
    ASSERT_TRUE(pt::wait_until([&] { return ends() > ended_before; }, app_stopped));
    ASSERT_TRUE(
        pt::wait_until([&] { return !title_bar_with_left_button(screen()); }, app_stopped));
    const bool back = pt::wait_until(saved_form_shown, app_stopped);
    pt::save_screenshot(screen(), std::string("app_saved_after_end_") + (c.held ? "held" : "shown"));
    ASSERT_TRUE(back) << app_output();
    EXPECT_FALSE(ui_error_shown());
    EXPECT_EQ(stored_placed_worlds(), stored_before + 1);

    // Back leads on to the placed worlds.
    ASSERT_TRUE(click_control(28, 22));
    EXPECT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "Placed worlds"); }, app_stopped))
        << analytics().substr(mark);
    pt::save_screenshot(screen(), std::string("app_saved_left_") + (c.held ? "held" : "shown"));

    g_subprocess_send_signal(app, SIGTERM);
    wait_for(app, pt::kLoadedMachineSeconds);
    stop_service();
  }
}

// The page's process ends under a tab, More: the page comes back on that tab by itself. Ended
// again just after, it counts as a page that could not be loaded: the "UI Error" alert, and
// after "No" the line that says so, where F5 brings the page back. With the page put away for
// the camera, ends of the engine's page processes leave the way back whole: Back brings the
// page.
TEST_F(PageFailureTest, APageWhoseProcessEndsComesBackAndOneThatKeepsEndingSaysSo) {
  VEXEL_REQUIRE_DISPLAY();
  std::string url;
  GSubprocess* app = start_all(url);
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app); };
  ASSERT_TRUE(
      pt::wait_until([&] { return saw_view("Creations") && page_footer_shown(); }, app_stopped))
      << app_output();
  std::size_t mark = analytics().size();
  ASSERT_TRUE(pt::click_at(288, 453));
  ASSERT_TRUE(pt::wait_until([&] { return saw_view_since(mark, "More"); }, app_stopped));
  pt::run_for(1);
  const pt::ScreenImage more = screen();
  pt::save_screenshot(more, "app_process_more");
  // How much of the tab's top (its heading, buttons and the line under them; below, the list
  // of what the page heard from the app starts anew with the page) differs from the tab as it
  // first opened.
  const auto changed_from_more = [&] {
    const pt::ScreenImage shot = screen();
    int changed = 0;
    for (int y = 45; y < 250; ++y) {
      for (int x = 0; x < 320; ++x) changed += !pt::colours_near(shot.at(x, y), more.at(x, y), 24);
    }
    return changed;
  };
  const auto more_shown = [&] {
    return changed_from_more() < 200 && page_footer_shown() && !ui_error_shown();
  };
  // The cache cleared: the tab says so, as only this page knows.
  ASSERT_TRUE(pt::click_at(kClearCacheX, kClearCacheY));
  ASSERT_TRUE(pt::wait_until([&] { return changed_from_more() > 1000; }, app_stopped));
  pt::save_screenshot(screen(), "app_process_more_cache_cleared");

  ASSERT_GT(kill_page_processes(app), 0);
  const bool back = pt::wait_until(more_shown, app_stopped);
  pt::save_screenshot(screen(), "app_process_more_back");
  ASSERT_TRUE(back) << app_output();

  // Again at once: the page could not be loaded.
  ASSERT_GT(kill_page_processes(app), 0);
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_process_again"));
  ASSERT_TRUE(pt::xdotool({"mousemove", "160", "300"}));
  ASSERT_TRUE(pt::press_key("F5"));
  const bool after_f5 =
      pt::wait_until([&] { return more_shown() && !failure_line_shown(); }, app_stopped);
  pt::save_screenshot(screen(), "app_process_again_after_f5");
  ASSERT_TRUE(after_f5) << app_output();

  // "Back to the camera": the page is put away; whatever page processes the engine keeps end.
  const auto camera_shown = [&] { return screen().distinct_colours(0, 60, 320, 300) > 40; };
  ASSERT_TRUE(pt::click_at(kCameraX, kCameraY));
  ASSERT_TRUE(pt::wait_until([&] { return camera_shown() && title_bar_with_left_button(screen()); },
                             app_stopped));
  kill_page_processes(app);
  pt::run_for(1);
  pt::save_screenshot(screen(), "app_process_camera");
  ASSERT_TRUE(camera_shown());
  // Back brings the page whole.
  mark = analytics().size();
  ASSERT_TRUE(pt::click_at(28, 22));
  const bool after_camera =
      pt::wait_until([&] { return saw_view_since(mark, "More") && more_shown(); }, app_stopped);
  pt::save_screenshot(screen(), "app_process_after_camera");
  ASSERT_TRUE(after_camera) << app_output();
  EXPECT_FALSE(failure_line_shown());

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

// The page's process ends twice within its restart time on the "Save your placement" form,
// which had hidden the footer. After "No" on "UI Error" the window shows the failure's line
// with an empty title bar and no footer, and its "Try again" brings the page back, and the
// form with it.
TEST_F(PageFailureTest, APageThatKeepsEndingOnTheFormIsLoadedAgainByAClick) {
  VEXEL_REQUIRE_DISPLAY();
  GSubprocess* app = start_on_the_form();
  ASSERT_NE(app, nullptr);
  const auto app_stopped = [&] { return stopped(app, kCreationErrors); };
  const auto form_shown = [&] { return placement_form_shown(); };

  // Ended: the form goes (the page's view clears), then comes back by itself; ended again
  // once its new process is there.
  ASSERT_GT(kill_page_processes(app), 0);
  ASSERT_TRUE(pt::wait_until([&] { return !form_shown(); }, app_stopped)) << app_output();
  ASSERT_TRUE(pt::wait_until(form_shown, app_stopped)) << app_output();
  ASSERT_TRUE(pt::wait_until([&] { return kill_page_processes(app) > 0; }, app_stopped));
  ASSERT_NO_FATAL_FAILURE(answer_no(app, "app_form_again"));
  EXPECT_FALSE(page_footer_shown());
  ASSERT_NO_FATAL_FAILURE(click_try_again(app_stopped));
  const bool back = pt::wait_until(
      [&] { return form_shown() && !failure_line_shown() && !ui_error_shown(); }, app_stopped);
  pt::run_for(0.5);
  pt::save_screenshot(screen(), "app_form_again_try_again");
  ASSERT_TRUE(back) << app_output();

  g_subprocess_send_signal(app, SIGTERM);
  wait_for(app, pt::kLoadedMachineSeconds);
  stop_service();
}

}  // namespace
