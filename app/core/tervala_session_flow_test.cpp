// test-labels: gl threads
// A creation placed on a new map from start to end, as a user does it: the world is loaded,
// the real SDK builds a map from synthetic camera frames on Mesa GL, the creation is placed,
// screenshots are taken, Done saves the map and tells the page, and the page's form is uploaded
// to the loopback service, whose reply reaches the page. Also an image placement's upload form,
// and a link that fails or is cancelled while a creation is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/core/uri_command.h"
#include "app/render/image_writer.h"
#include "app/render/tervala_ui_view.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/run_loop.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/vexel_config.h"

namespace {

using Call = platform::RecordingShell::Call;

constexpr int kViewportWidth = 320, kViewportHeight = 480;

// A page that answers the placement form's four reads, later, as a page does.
class PageShell : public platform::RecordingShell {
 public:
  std::map<std::string, std::string> answers;
  bool evaluate_javascript(const std::string& script,
                           std::function<void(const std::string&)> on_result) override {
    RecordingShell::evaluate_javascript(script, nullptr);
    const auto found = answers.find(script);
    const std::string answer = found == answers.end() ? std::string() : found->second;
    if (on_result) platform::main_run_loop().post([on_result, answer] { on_result(answer); });
    return true;
  }
  bool saw(const Call& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

TervalaSession& session_of(Tervala& app) {
  auto* session = dynamic_cast<TervalaSession*>(app.session().get());
  if (session == nullptr) throw std::runtime_error("no session");
  return *session;
}

// The first camera frame's initialisation: a loaded creation is set up in the SDK only once
// its instance exists.
void init_core(Tervala& app) {
  if (!app.is_initialized()) {
    app.init(kViewportWidth, kViewportHeight, 320, 240, VEXEL_VIDEO_BGRA, "iPhone4,1");
  }
}

bool wait_for_load(Tervala& app) {
  return network::testing::run_main_loop_until([&] { return !session_of(app).loading(); }, 60.0);
}

TEST(SessionFlowTest, CreationPlacedOnANewMapIsSavedAndUploaded) {
  const platform::SyntheticSequenceOptions options = core_testing::small_sequence(90);
  // Before the bed: loading the SDK's profiles resets the service addresses the bed sets.
  core_testing::SequenceFrames frames(options);

  service_testing::ServiceTestBed bed;
  bed.server.script("/api/placedworlds/", service_testing::body_reply(R"({"id":"pw9"})"));
  gl::GlContext context(kViewportWidth, kViewportHeight);
  PageShell shell;
  Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
  const auto run_frame = [&] { frames.run(app, context); };
  run_frame();

  // The downloaded world opens in a new session, which loads it and waits for a map.
  const std::string world = core_testing::write_floor_region(bed.documents.file("r.0.0.mca"));
  app.show_world_on_map("w1", world, 0, 64);
  TervalaSession& session = session_of(app);
  EXPECT_EQ(session.state(), 1);
  ASSERT_TRUE(wait_for_load(app));
  ASSERT_EQ(session.state(), 0);
  EXPECT_TRUE(shell.saw({"hide_ui", {}}));
  run_frame();
  ASSERT_NE(session.view(), nullptr);
  EXPECT_EQ(session.view()->name(), "initialization");

  // The initialization screen's start; the SDK maps, and the creation is placed.
  session.start_mapping();
  while (session.state() != 4 && frames.index() < options.frame_count) run_frame();
  ASSERT_EQ(session.state(), 4) << "no map within " << options.frame_count << " frames";
  EXPECT_TRUE(app.engine().render_world());
  run_frame();
  EXPECT_EQ(session.view()->name(), "world_placement");
  EXPECT_TRUE(app.gestures_enabled());

  // Save: improve the map with the world hidden, Done: screenshots.
  app.on_right_button("Save");
  EXPECT_EQ(session.state(), 3);
  EXPECT_FALSE(app.engine().render_world());
  run_frame();
  app.on_done_button();
  EXPECT_EQ(session.state(), 5);
  std::shared_future<std::string> shot = session.request_screenshot();
  run_frame();
  EXPECT_EQ(session.state(), 6);
  const std::string picture = shot.get();
  EXPECT_TRUE(std::filesystem::exists(picture));

  // Done: the map is saved and the page hears of the placement.
  app.on_done_button();
  const std::string map_path = bed.documents.path() + "/maps/current_map.map";
  ASSERT_TRUE(std::filesystem::exists(map_path));
  EXPECT_GT(std::filesystem::file_size(map_path), 100u);
  EXPECT_EQ(session.state(), 0);
  const std::vector<std::string>& taken = session.screenshot_grabber().taken_screenshots();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(shell.saw({"show_ui",
                         {"qb.api.onAppEvent('world_placed', { world_id : 'w1', screenshots : ['" +
                              taken[0] + "','" + taken[1] + "'] } );",
                          "true"}}));

  // The page's form, then the upload and its reply.
  shell.answers = {{"qb.api.placeWorldInfo.title", "My place"},
                   {"qb.api.placeWorldInfo.world_id", "w1"},
                   {"qb.api.placeWorldInfo.description", "on the table"},
                   {"qb.api.placeWorldInfo.screenshots.join('|');", taken[0] + "|" + taken[1]}};
  session.submit_placed_world();
  const Call saved{"evaluate_javascript",
                   {R"(qb.api.onAppEvent('placed_world_saved', {"id":"pw9"});)"}};
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return shell.saw(saved); }));
  EXPECT_TRUE(shell.saw({"show_progress", {"true", "Loading...", "0"}}));
  const auto log = bed.server.log();
  const auto upload = std::find_if(log.begin(), log.end(),
                                   [](const auto& r) { return r.path == "/api/placedworlds/"; });
  ASSERT_NE(upload, log.end());
  std::map<std::string, std::string> form;
  for (const auto& part : upload->form) form[part.name] = part.content;
  EXPECT_EQ(form["title"], "My place");
  EXPECT_EQ(form["desc"], "on the table");
  EXPECT_EQ(form["world_id"], "w1");
  EXPECT_EQ(form["transform"], session.placement_transform());
  EXPECT_FALSE(session.placement_transform().empty());
  EXPECT_EQ(form["map"].size(), std::filesystem::file_size(map_path));
  EXPECT_TRUE(form.count("data0") && form.count("data1"));
  EXPECT_FALSE(form.count("image_id"));
  // The placement's own key, unguessable enough that no other placement shares it.
  EXPECT_EQ(form["upload_key"].size(), 32u);
  EXPECT_EQ(form["upload_key"].find_first_not_of("0123456789abcdef"), std::string::npos);

  // Saved again (the reply was lost, say): the service gets the same key, to store it once.
  session.submit_placed_world();
  ASSERT_TRUE(
      network::testing::run_main_loop_until([&] { return bed.count("/api/placedworlds/") == 2; }));
  const auto again = bed.server.log().back();
  const auto key_of_again =
      std::find_if(again.form.begin(), again.form.end(),
                   [](const auto& part) { return part.name == "upload_key"; });
  ASSERT_NE(key_of_again, again.form.end());
  EXPECT_EQ(key_of_again->content, form["upload_key"]);

  // A page that names any other file gets nothing sent, and hears which paths were refused.
  shell.answers["qb.api.placeWorldInfo.screenshots.join('|');"] =
      taken[0] + "|/etc/passwd|" + bed.documents.path() + "/temp/../maps/current_map.map";
  session.submit_placed_world();
  const Call refused{
      "evaluate_javascript",
      {"qb.api.onAppEvent('placed_world_saved', {\"error\":\"Only the screenshots "
       "the app took can be uploaded.\",\"refused_screenshots\":[\"/etc/passwd\",\"" +
       bed.documents.path() + "/temp/../maps/current_map.map\"]});"}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return shell.saw(refused); }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Upload refused"), std::string::npos);
  EXPECT_EQ(bed.count("/api/placedworlds/"), 2u);
  join_image_writers();
  // Progress posted to the main loop reaches this shell, not the next test's.
  network::testing::run_main_loop_for(0.05);
}

// On an image target the upload names the image and, in inset mode, says so; no map is sent.
TEST(SessionFlowTest, ImagePlacementUploadsTheImageIdAndInsetMode) {
  // The SDK's settings first: loading its profiles resets the service addresses the bed sets.
  vexel_load_profiles("iPhone4,1");
  for (const bool inset : {false, true}) {
    SCOPED_TRACE(inset);
    service_testing::ServiceTestBed bed;
    bed.server.script("/api/placedworlds/", service_testing::body_reply(R"({"id":"pw1"})"));
    gl::GlContext context(kViewportWidth, kViewportHeight);
    PageShell shell;
    Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
    init_core(app);
    const std::string world = core_testing::write_floor_region(bed.documents.file("r.0.0.mca"));
    app.show_world_on_image(bed.documents.file("missing.dat"), "http://images/t.jpg", "w2", world,
                            0, 64);
    TervalaSession& session = session_of(app);
    ASSERT_TRUE(wait_for_load(app));
    ASSERT_EQ(session.state(), 4);
    session.set_inset_mode(inset);
    shell.answers = {{"qb.api.placeWorldInfo.world_id", "w2"}};
    session.submit_placed_world();
    const auto uploaded = [&] { return bed.count("/api/placedworlds/") == 1; };
    ASSERT_TRUE(network::testing::run_main_loop_until(uploaded));
    network::testing::run_main_loop_for(0.05);
    std::map<std::string, std::string> form;
    const auto log = bed.server.log();
    for (const auto& part : log.back().form) form[part.name] = part.content;
    EXPECT_EQ(form["image_id"], "http://images/t.jpg");
    EXPECT_EQ(form.count("map"), 0u);
    EXPECT_EQ(form.count("inset_mode"), inset ? 1u : 0u);
    if (inset) {
      EXPECT_EQ(form["inset_mode"], "{}");
    }
    network::testing::run_main_loop_for(0.05);
  }
}

// A world file that arrives damaged fails the creation's load with the panel's Retry; Retry
// downloads the world again (the damaged file has left the cache) and the creation opens.
TEST(SessionFlowTest, RetryAfterAFailedLoadDownloadsTheWorldAgainAndOpensIt) {
  vexel_load_profiles("iPhone4,1");
  service_testing::ServiceTestBed bed;
  bed.server.script("/api/worlds/w1/", service_testing::record_reply(R"({"ymin":0,"ymax":64})"));
  std::vector<unsigned char> region;
  ASSERT_TRUE(util::read_regular_file(
      core_testing::write_floor_region(bed.documents.file("r.0.0.mca")), region));
  bed.server.script_sequence(
      "/models/w1", {service_testing::body_reply("a damaged world file"),
                     service_testing::body_reply(std::string(region.begin(), region.end()))});
  gl::GlContext context(kViewportWidth, kViewportHeight);
  PageShell shell;
  Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
  init_core(app);
  const auto last_progress = [&] {
    Call last;
    for (const Call& c : shell.calls) {
      if (c.operation == "show_progress") last = c;
    }
    return last;
  };
  const Call failed{"show_progress", {"true", "Loading world failed!", "-1"}};

  app.download_world_using_slam("w1");
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return shell.saw(failed); }));
  network::testing::run_main_loop_for(0.2);
  // Nothing after it hides the panel: the user is left with OK and Retry.
  EXPECT_EQ(last_progress(), failed);
  EXPECT_TRUE(session_of(app).load_failed());
  EXPECT_FALSE(app.cache().has_world("w1"));

  app.retry_task();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] {
    return !session_of(app).load_failed() && !session_of(app).loading() &&
           session_of(app).state() == 0;
  }));
  EXPECT_EQ(bed.count("/models/w1"), 2u);
  EXPECT_NE(app.engine().world(), nullptr);
  EXPECT_TRUE(app.cache().has_world("w1"));
  network::testing::run_main_loop_for(0.05);
  EXPECT_EQ(last_progress(), (Call{"show_progress", {"false", "", "-2"}}));
}

// A creation file that holds nothing to draw, random bytes or a sound region file whose window
// is empty, fails its load as a damaged one does: the panel's failure look with its Retry,
// no creation shown, and nothing that can be placed or saved.
TEST(SessionFlowTest, ACreationWithNothingToDrawFailsToLoadAndCannotBeSaved) {
  vexel_load_profiles("iPhone4,1");
  std::mt19937 rng(45);
  std::string noise(200 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0xff);
  util::testing::TempDirectory scratch;
  std::vector<unsigned char> empty_window;
  ASSERT_TRUE(util::read_regular_file(
      core_testing::write_empty_window_region(scratch.file("r.0.0.mca")), empty_window));
  const std::pair<const char*, std::string> cases[] = {
      {"200 KB of random bytes", noise},
      {"a window with no chunk", std::string(empty_window.begin(), empty_window.end())},
  };
  for (const auto& [what, body] : cases) {
    SCOPED_TRACE(what);
    service_testing::ServiceTestBed bed;
    bed.server.script("/api/worlds/w3/", service_testing::record_reply(R"({"ymin":0,"ymax":64})"));
    bed.server.script("/models/w3", service_testing::body_reply(body));
    gl::GlContext context(kViewportWidth, kViewportHeight);
    PageShell shell;
    Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
    init_core(app);
    const Call failed{"show_progress", {"true", "Loading world failed!", "-1"}};
    ::testing::internal::CaptureStderr();
    app.download_world_using_slam("w3");
    ASSERT_TRUE(network::testing::run_main_loop_until([&] { return shell.saw(failed); }));
    network::testing::run_main_loop_for(0.2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Loading world failed!"),
              std::string::npos);
    TervalaSession& session = session_of(app);
    EXPECT_TRUE(session.load_failed());
    EXPECT_EQ(session.state(), 1);
    EXPECT_FALSE(app.cache().has_world("w3"));

    // The placement's buttons find no creation to place, screenshot or save.
    app.on_right_button("Save");
    app.on_done_button();
    app.on_done_button();
    network::testing::run_main_loop_for(0.1);
    EXPECT_EQ(session.state(), 1);
    EXPECT_FALSE(app.engine().render_world());
    EXPECT_TRUE(shell.saw(failed));
    EXPECT_FALSE(shell.saw({"hide_ui", {}}));
    for (const Call& c : shell.calls) {
      for (const std::string& argument : c.args) {
        EXPECT_EQ(argument.find("world_placed"), std::string::npos) << c.operation;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(bed.documents.path() + "/maps/current_map.map"));
  }
}

// A link handed over while a creation is open ends it and brings the page back at once, so the
// download's failure or its Cancel leaves the user on the page, never on a camera whose title
// bar no longer answers. Should the page be put away, the camera without a creation offers
// only Back, which brings the page again.
TEST(SessionFlowTest, ALinkThatFailsOrIsCancelledWhileACreationIsOpenLeavesThePage) {
  vexel_load_profiles("iPhone4,1");
  struct Case {
    const char* what;
    network::testing::LoopbackServer::Reply reply;
    bool cancel;  // Cancel on the panel while the record is on its way
    const char* panel;
  };
  network::testing::LoopbackServer::Reply slow = service_testing::body_reply("{}");
  slow.delay_seconds = 30;
  const Case cases[] = {
      {"server error", service_testing::body_reply("no such placement", 404), false,
       "Server Error: The operation failed."},
      {"network error", service_testing::dropped_reply(), false, ""},
      {"cancelled", slow, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_testing::ServiceTestBed bed;
    bed.server.script("/api/placedworlds/nosuch/", c.reply);
    gl::GlContext context(kViewportWidth, kViewportHeight);
    PageShell shell;
    Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
    init_core(app);
    app.show_world_on_map("w1", core_testing::write_floor_region(bed.documents.file("r.mca")), 0,
                          64);
    ASSERT_TRUE(wait_for_load(app));
    ASSERT_TRUE(app.holds_creation());
    shell.calls.clear();

    URICommand link("placed_world", "nosuch", "open");
    EXPECT_TRUE(app.handle_uri_command(link));
    EXPECT_EQ(app.session(), nullptr);
    EXPECT_TRUE(shell.saw({"show_ui", {"qb.UI.onWorldViewDone();", "true"}}));
    if (c.cancel) {
      ASSERT_TRUE(network::testing::run_main_loop_until(
          [&] { return bed.count("/api/placedworlds/nosuch/") == 1; }));
      app.cancel_task();
      EXPECT_TRUE(shell.saw({"show_progress", {"false", "", "-2"}}));
    } else {
      const auto failed = [&] {
        for (const Call& call : shell.calls) {
          if (call.operation == "show_progress" && call.args[2] == "-1") return true;
        }
        return false;
      };
      ASSERT_TRUE(network::testing::run_main_loop_until(failed));
      if (*c.panel) {
        EXPECT_TRUE(shell.saw({"show_progress", {"true", c.panel, "-1"}}));
      }
      app.hide_progress();  // the panel's OK
    }
    EXPECT_EQ(app.session(), nullptr);
    // The page was shown once and nothing hid it since.
    std::size_t shown = 0;
    for (const Call& call : shell.calls) {
      EXPECT_NE(call.operation, "hide_ui");
      shown += call.operation == "show_ui";
    }
    EXPECT_EQ(shown, 1u);

    // The page's "Back to the camera": the camera shows no creation, and its Back leads home.
    shell.calls.clear();
    app.on_web_ui_hidden();
    EXPECT_TRUE(shell.saw({"update_title_bar", {"", "true", "false", "false", "<none>"}}));
    for (const auto button : {&Tervala::on_back_button, &Tervala::on_cancel_button}) {
      shell.calls.clear();
      (app.*button)();
      EXPECT_TRUE(shell.saw({"show_ui", {"", "true"}}));
    }
    // The panel updates posted meanwhile reach the shell while it is there.
    network::testing::run_main_loop_for(0.1);
  }
}

}  // namespace
