// test-labels: gl threads
#include "app/core/tervala_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/tervala_fakes.h"
#include "app/core/testing/test_region.h"
#include "app/core/upload_placed_world_task.h"
#include "app/render/blockterra_world.h"
#include "app/render/image_writer.h"
#include "app/render/tervala_ui_view.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using platform::RecordingShell;
using State = TervalaSession::State;
using Call = RecordingShell::Call;
using Strings = std::vector<std::string>;

constexpr int kViewportWidth = 320, kViewportHeight = 480;
constexpr int kVideoWidth = 64, kVideoHeight = 48;

// The session's SDK: answers from the fields, every action logged.
struct SdkScript {
  int state = 2;
  float map_progress = 0;
  double plane_distance = 1.0;
  std::pair<double, double> extent{0, 0};
  double gaps[4] = {0, 0, 0, 0};
  Strings calls;

  VexelCalls calls_to_this() {
    VexelCalls sdk;
    sdk.get_state = [this] { return state; };
    sdk.get_map_progress = [this] { return map_progress; };
    sdk.disable_map_expansion = [this] { calls.push_back("disable_map_expansion"); };
    sdk.reset = [this] { calls.push_back("reset"); };
    sdk.start_initialization = [this] { calls.push_back("start_initialization"); };
    sdk.load_map = [this](const std::string& p) {
      calls.push_back("load_map " + p);
      return true;
    };
    sdk.save_map = [this](const std::string& p) {
      calls.push_back("save_map " + p);
      return true;
    };
    sdk.add_image_target = [this](const std::string& id, const std::string& p, float a, float b) {
      calls.push_back("add_image_target " + id + " " + p + " " + std::to_string(a) + " " +
                      std::to_string(b));
    };
    sdk.activate_image_target = [this](const std::string& id) {
      calls.push_back("activate_image_target " + id);
    };
    sdk.remove_image_target = [this](const std::string& id) {
      calls.push_back("remove_image_target " + id);
    };
    sdk.get_coverage_gaps = [this] { return gaps; };
    sdk.plane_distance = [this] { return plane_distance; };
    sdk.target_extent = [this] { return extent; };
    return sdk;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : clock_([this] { return now; }), context_(kViewportWidth, kViewportHeight) {
    // The sessions' uploads and downloads fail here, on this machine.
    service_testing::point_service_at_closed_port();
    platform::set_main_run_loop(&loop);
    app = std::make_unique<Tervala>(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    scripted.install(app->sdk);
    app->sdk.get_context = [] {
      return vexel_context{0, kVideoWidth, kVideoHeight, kViewportWidth, kViewportHeight, 0, 0};
    };
    app->init(kViewportWidth, kViewportHeight, kVideoWidth, kVideoHeight, 0, "test");
    app->set_session_factory([this](Tervala& a) {
      auto made = std::make_shared<TervalaSession>(&a, &a.engine(), &a.api_client(), &a.renderer(),
                                                   a.temp_path(), sdk.calls_to_this());
      session = made.get();
      return made;
    });
  }
  ~SessionTest() override {
    join_image_writers();
    app.reset();
    platform::set_main_run_loop(nullptr);
  }

  // A session that has loaded nothing.
  TervalaSession& open() {
    app->new_session();
    clear();
    return *session;
  }
  void clear() {
    loop.run_pending();
    shell.calls.clear();
    sdk.calls.clear();
  }
  // Runs the main loop until the session's load poll has ended (the worker runs in real time).
  bool wait_for_load() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session->loading() && std::chrono::steady_clock::now() < deadline) {
      loop.run_until([&] { return !session->loading(); }, 0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop.run_pending();
    return !session->loading();
  }
  // One frame as the application object runs it for the session.
  void frame() {
    session->update();
    session->render(1.0 / 30, camera.data());
  }
  std::vector<Call> calls_named(const std::string& operation) {
    loop.run_pending();
    std::vector<Call> out;
    for (const Call& c : shell.calls) {
      if (c.operation == operation) out.push_back(c);
    }
    return out;
  }
  std::vector<platform::AnalyticsHit> hits(const std::string& kind) {
    std::vector<platform::AnalyticsHit> out;
    for (const auto& h : analytics.hits()) {
      if (h.kind == kind) out.push_back(h);
    }
    return out;
  }
  std::string world_file() { return core_testing::write_floor_region(documents.file("r.0.0.mca")); }

  double now = 100;
  platform::VirtualRunLoop loop;
  RecordingShell shell;
  platform::RecordingAnalyticsSink analytics;
  util::testing::TempDirectory documents;
  core_testing::ScriptedSdk scripted;
  SdkScript sdk;
  std::vector<unsigned char> camera =
      std::vector<unsigned char>(static_cast<std::size_t>(kVideoWidth) * kVideoHeight * 4, 128);

 private:
  vision::ScopedMediaClock clock_;
  gl::GlContext context_;

 protected:
  std::unique_ptr<Tervala> app;
  TervalaSession* session = nullptr;
};

// Every state's title bar and screen name, sent anew on each frame; none in loading_creation.
// The title bar changes with the state at once, before the next frame: the panel that covered
// the change may go first, and the old title would show over the new screen.
TEST_F(SessionTest, EachStateShowsItsTitleBarAndScreenNameEveryFrame) {
  struct Row {
    State state;
    Call bar;
    const char* screen_name;
    const char* screen;
  };
  const Row rows[] = {
      {State::idle,
       {"update_title_bar", {"Place Creation", "false", "true", "false", "<none>"}},
       "Idle",
       "initialization"},
      {State::create_map,
       {"update_title_bar", {"Place Creation", "false", "true", "false", "<none>"}},
       "Create Map",
       "initialization"},
      {State::improve_map,
       {"update_title_bar", {"Improve Map", "false", "true", "true", "<none>"}},
       "Improve Map",
       "map_builder"},
      {State::place_creation,
       {"update_title_bar", {"Place Creation", "true", "false", "false", "Save"}},
       "Place Creation",
       "world_placement"},
      {State::take_screenshots,
       {"update_title_bar", {"Take Screenshots", "true", "false", "false", "<none>"}},
       "Take Screenshots",
       "screenshot_view"},
      {State::screenshots_taken,
       {"update_title_bar", {"Take Screenshots", "true", "false", "true", "<none>"}},
       "Take Screenshots, 1",
       "screenshot_view"},
      {State::view_creation,
       {"update_title_bar", {"View Creation", "false", "false", "true", "<none>"}},
       "View Creation",
       "world_viewer_view"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.screen_name);
    TervalaSession& s = open();
    if (row.state == State::idle) s.set_state(State::view_creation);
    clear();
    s.set_state(row.state);
    EXPECT_EQ(calls_named("update_title_bar"), std::vector<Call>{row.bar});
    clear();
    const std::size_t views_before = hits("view").size();
    frame();
    frame();
    const std::vector<Call> bars = calls_named("update_title_bar");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0], row.bar);
    const auto views = hits("view");
    ASSERT_EQ(views.size(), views_before + 2);
    EXPECT_EQ(views.back().fields.at("screen"), row.screen_name);
    ASSERT_NE(s.view(), nullptr);
    EXPECT_EQ(s.view()->name(), row.screen);
    EXPECT_TRUE(s.draws_ui());
  }

  // Loading: nothing is sent, the screen stays, the time-out does not run out.
  TervalaSession& s = open();
  s.set_state(State::view_creation);
  frame();
  const auto screen = s.view();
  s.set_state(State::loading_creation);
  clear();
  const std::size_t hit_count = analytics.hits().size();
  now += 1000;
  frame();
  EXPECT_TRUE(calls_named("update_title_bar").empty());
  EXPECT_TRUE(calls_named("show_alert").empty());
  EXPECT_EQ(analytics.hits().size(), hit_count);
  EXPECT_EQ(s.view(), screen);
}

TEST_F(SessionTest, GesturesFollowTheState) {
  TervalaSession& s = open();
  s.set_state(State::place_creation);
  frame();
  EXPECT_TRUE(app->gestures_enabled());
  s.set_state(State::improve_map);
  frame();
  EXPECT_TRUE(app->gestures_enabled()) << "other states leave them as they are";
  for (State off : {State::take_screenshots, State::screenshots_taken, State::view_creation}) {
    s.set_state(State::place_creation);
    frame();
    s.set_state(off);
    frame();
    EXPECT_FALSE(app->gestures_enabled());
  }
}

// The SDK's code 3 then 4 places the creation in create_map only; code 6 or 7 keeps the
// initialization screen away; tracking changes reach the screen.
TEST_F(SessionTest, SdkStateCodesDriveTheModes) {
  TervalaSession& s = open();
  s.show_world_on_map("w1", world_file(), 0, 64);
  ASSERT_TRUE(wait_for_load());
  ASSERT_EQ(s.state(), 0);
  EXPECT_EQ(s.state_after_map_init(), State::place_creation);

  // A map made while not in create_map changes nothing.
  sdk.state = 3;
  frame();
  sdk.state = 4;
  frame();
  EXPECT_EQ(s.state(), 0);

  sdk.state = 2;
  frame();
  s.start_mapping();
  EXPECT_EQ(sdk.calls.back(), "start_initialization");
  EXPECT_EQ(s.state(), 2);
  sdk.state = 3;
  frame();
  ASSERT_NE(s.view(), nullptr);
  EXPECT_EQ(s.view()->name(), "initialization");
  EXPECT_FALSE(s.view()->tracking());
  sdk.map_progress = 1.0f;
  clear();
  sdk.state = 4;
  frame();
  EXPECT_EQ(s.state(), 4);
  EXPECT_EQ(calls_named("set_title_label").size(), 1u);
  EXPECT_NE(std::find(sdk.calls.begin(), sdk.calls.end(), "disable_map_expansion"),
            sdk.calls.end());
  EXPECT_TRUE(app->engine().render_world());
  ASSERT_NE(app->engine().animation(), nullptr) << "the drop-in animation";
  EXPECT_EQ(s.view()->name(), "world_placement");
  EXPECT_TRUE(s.view()->tracking());
  // The outgoing screen is drawn until its 0.3 s fade-out ends, and then let go.
  const std::weak_ptr<TervalaUIView> outgoing = s.old_view();
  ASSERT_FALSE(outgoing.expired());
  EXPECT_EQ(outgoing.lock()->name(), "initialization");
  frame();
  EXPECT_FALSE(outgoing.expired()) << "still fading";
  now += 0.31;
  frame();
  frame();
  EXPECT_EQ(s.old_view(), nullptr);
  EXPECT_TRUE(outgoing.expired());
  const auto timings = hits("timing");
  ASSERT_FALSE(timings.empty());
  EXPECT_EQ(timings.back().fields.at("name"), "Initialization time");

  // Lost, then found again.
  sdk.state = 5;
  frame();
  EXPECT_FALSE(s.view()->tracking());
  sdk.state = 4;
  frame();
  EXPECT_TRUE(s.view()->tracking());

  // Codes 6 and 7 in idle: no initialization screen is made or drawn.
  TervalaSession& other = open();
  for (int code : {6, 7}) {
    sdk.state = code;
    frame();
    EXPECT_EQ(other.view(), nullptr);
    EXPECT_FALSE(other.draws_ui());
  }
}

// The point cloud while a map is made or improved and the SDK has one; the backdrop in inset mode.
TEST_F(SessionTest, RendererFlagsFollowStateAndSdk) {
  struct Row {
    State state;
    int sdk_state;
    bool points;
  };
  // Code 4 right after 3 in create_map would place the creation: 4 comes first here.
  const Row rows[] = {{State::create_map, 4, true},     {State::create_map, 3, true},
                      {State::improve_map, 4, true},    {State::create_map, 2, false},
                      {State::improve_map, 5, false},   {State::idle, 4, false},
                      {State::place_creation, 4, false}};
  TervalaSession& s = open();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.state)) + " " + std::to_string(row.sdk_state));
    s.set_state(row.state);
    sdk.state = row.sdk_state;
    frame();
    EXPECT_EQ(app->renderer().render_points, row.points);
    EXPECT_FALSE(app->renderer().render_axes) << "no valid pose";
    EXPECT_FALSE(app->renderer().render_backdrop);
  }
  s.set_inset_mode(true);
  frame();
  EXPECT_TRUE(app->renderer().render_backdrop);
}

// A placed world counts as found on code 4 only; code 7 just ends the search. The prompt comes
// once, only when the time-out is exceeded.
TEST_F(SessionTest, PlacedWorldSearchAndItsTimeOut) {
  TervalaSession& s = open();
  EXPECT_EQ(s.timeout_seconds(), 15.0);
  s.show_placed_world("pw1", "w1", world_file(), "/maps/m.map", "", "1,2,3,4,5,6,2,30,1", 0, 64);
  ASSERT_TRUE(wait_for_load());
  ASSERT_EQ(s.state(), 7);
  EXPECT_EQ(sdk.calls.back(), "load_map /maps/m.map");
  EXPECT_EQ(s.placement_kind(), 0);
  EXPECT_TRUE(s.timeout_active());
  ASSERT_NE(app->engine().world(), nullptr);
  EXPECT_EQ(app->engine().world()->transform().up_axis(), 1);
  EXPECT_FLOAT_EQ(app->engine().world()->transform().angle(), 30.0f);

  now += 15;
  frame();
  EXPECT_TRUE(calls_named("show_alert").empty()) << "equal is not past";
  now += 0.01;
  frame();
  frame();
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].tag, platform::kStillLookingAlertTag);
  EXPECT_FALSE(s.timeout_active());

  // "Place creation" in the prompt: a new map, with the creation placed once it is made.
  app->place_creation_here();
  EXPECT_EQ(s.state(), 0);
  EXPECT_EQ(s.placement_kind(), 0);
  EXPECT_EQ(s.state_after_map_init(), State::place_creation);
  EXPECT_EQ(s.view(), nullptr);
  EXPECT_NE(std::find(sdk.calls.begin(), sdk.calls.end(), "remove_image_target _img"),
            sdk.calls.end());

  // Found through the image target: the search ends, but nothing is logged as found.
  TervalaSession& on_image = open();
  // Its stored placement is damaged: the fresh one stands and the world is still shown.
  on_image.show_placed_world("pw2", "w2", world_file(), "/maps/m.map", "/img.dat", "1,2", 0, 64);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(wait_for_load());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Placement not read"), std::string::npos);
  EXPECT_EQ(on_image.state(), 7);
  EXPECT_EQ(app->engine().world()->transform().position(), (Vec3f{0, 0, 0}));
  EXPECT_EQ(on_image.placement_kind(), 1);
  EXPECT_EQ(sdk.calls[sdk.calls.size() - 2], "add_image_target _img /img.dat 1.000000 0.000000");
  sdk.state = 7;
  frame();
  EXPECT_FALSE(on_image.timeout_active());
  EXPECT_EQ(on_image.searched_placed_world_id(), "pw2");
  const auto found = [&] {
    int n = 0;
    for (const auto& h : hits("event")) n += h.fields.at("action") == "show_placed_world found";
    return n;
  };
  EXPECT_EQ(found(), 0);
  sdk.state = 4;
  frame();
  frame();
  EXPECT_EQ(found(), 1);
  const auto timings = hits("timing");
  ASSERT_FALSE(timings.empty());
  EXPECT_EQ(timings.back().fields.at("name"), "Find placed world time");
  EXPECT_EQ(on_image.searched_placed_world_id(), "");
  now += 100;
  frame();
  EXPECT_EQ(shell.alerts.size(), 1u);
}

// The "Still Looking..." prompt asks about its own session's search: when a download or a link
// replaces or ends that session, the prompt goes with it, unanswered, so its "Place creation"
// can never reach the creation opened next. A prompt already answered has nothing to take down.
TEST_F(SessionTest, TheStillLookingPromptGoesWithItsSession) {
  struct Case {
    const char* what;
    bool answered;  // "Place creation" chosen before the session ends
    std::function<void()> end;
  };
  const Case cases[] = {
      {"another creation opened", false,
       [&] { app->show_world_on_map("w2", world_file(), 0, 64); }},
      {"a link handed over", false, [&] { app->end_session(); }},
      {"answered, then a link", true, [&] { app->end_session(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TervalaSession& s = open();
    s.show_placed_world("pw1", "w1", world_file(), "/maps/m.map", "", "1,2,3,4,5,6,2,30,1", 0, 64);
    ASSERT_TRUE(wait_for_load());
    now += s.timeout_seconds() + 1;
    frame();
    ASSERT_EQ(calls_named("show_alert"),
              (std::vector<Call>{{"show_alert",
                                  {std::to_string(platform::kStillLookingAlertTag),
                                   "Still Looking...", shell.alerts.back().message}}}));
    if (c.answered) app->place_creation_here();
    clear();
    c.end();
    const std::vector<Call> expected =
        c.answered ? std::vector<Call>{}
                   : std::vector<Call>{
                         {"dismiss_alert", {std::to_string(platform::kStillLookingAlertTag)}}};
    EXPECT_EQ(calls_named("dismiss_alert"), expected);
  }
}

// The prompt asks whether the placed world is still to be searched for: once it is found, on
// the map or through the image target, the prompt goes unanswered. An answer that comes after
// the prompt went, or a second one, leaves the placement as it stands.
TEST_F(SessionTest, TheStillLookingPromptGoesWhenThePlacedWorldIsFoundAndLateAnswersDoNothing) {
  const std::string dismissed = std::to_string(platform::kStillLookingAlertTag);
  struct Case {
    const char* what;
    const char* image_descriptor;  // "" for a placement on a map
    int found_code;                // the SDK's code once found; 0: never found
    int answers;                   // "Place creation" chosen this often
    bool dismissed;                // the prompt was taken down
    int resets;                    // of the SDK by the answers
  };
  const Case cases[] = {
      {"found on its map, then a late answer", "", 4, 1, true, 0},
      {"found through its image, then a late answer", "/img.dat", 7, 1, true, 0},
      {"answered twice, never found", "", 0, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sdk.state = 2;
    TervalaSession& s = open();
    s.show_placed_world("pw1", "w1", world_file(), "/maps/m.map", c.image_descriptor,
                        "1,2,3,4,5,6,2,30,1", 0, 64);
    ASSERT_TRUE(wait_for_load());
    now += s.timeout_seconds() + 1;
    frame();
    ASSERT_EQ(calls_named("show_alert").size(), 1u);
    const int kind = s.placement_kind();
    if (c.found_code) {
      sdk.state = c.found_code;
      frame();
      frame();
    }
    const std::vector<Call> taken_down = {{"dismiss_alert", {dismissed}}};
    EXPECT_EQ(calls_named("dismiss_alert"), c.dismissed ? taken_down : std::vector<Call>{});
    clear();
    for (int i = 0; i < c.answers; ++i) app->place_creation_here();
    EXPECT_EQ(std::count(sdk.calls.begin(), sdk.calls.end(), "reset"), c.resets);
    if (c.found_code) {
      // The placed world stays on view, where it was found.
      EXPECT_EQ(s.state(), 7);
      EXPECT_EQ(s.placement_kind(), kind);
      EXPECT_EQ(s.state_after_map_init(), State::idle);
      frame();
      EXPECT_EQ(s.state(), 7);
      EXPECT_NE(s.view(), nullptr);
    } else {
      EXPECT_EQ(s.state(), 0);
      EXPECT_EQ(s.state_after_map_init(), State::place_creation);
    }
    EXPECT_TRUE(calls_named("show_alert").empty());
  }
}

// Back, Cancel, Done and the right item in every state.
TEST_F(SessionTest, ButtonsPerState) {
  enum Button { kBack, kCancel, kDone, kRight };
  struct Row {
    State from;
    Button button;
    int to;
    bool page_shown;
  };
  const Row rows[] = {
      {State::idle, kBack, 0, true},
      {State::idle, kCancel, 0, true},
      {State::idle, kDone, 0, false},
      {State::create_map, kBack, 2, false},
      {State::create_map, kCancel, 0, true},
      {State::improve_map, kCancel, 0, true},
      {State::improve_map, kDone, 5, false},
      {State::improve_map, kBack, 3, false},
      {State::place_creation, kBack, 0, true},
      {State::place_creation, kCancel, 0, true},
      {State::place_creation, kDone, 3, false},
      {State::place_creation, kRight, 3, false},
      {State::take_screenshots, kBack, 4, false},
      {State::take_screenshots, kCancel, 5, false},
      {State::take_screenshots, kDone, 5, false},
      {State::screenshots_taken, kBack, 4, false},
      {State::screenshots_taken, kDone, 6, false},
      {State::view_creation, kDone, 0, true},
      {State::view_creation, kBack, 7, false},
      {State::view_creation, kRight, 7, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.from)) + " button " +
                 std::to_string(row.button));
    TervalaSession& s = open();
    s.set_state(row.from);
    switch (row.button) {
      case kBack:
        s.on_back();
        break;
      case kCancel:
        s.on_cancel();
        break;
      case kDone:
        s.on_done();
        break;
      case kRight:
        s.on_right_button("Save");
        break;
    }
    EXPECT_EQ(s.state(), row.to);
    const std::vector<Call> shown = calls_named("show_ui");
    if (row.page_shown) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].args[0], "qb.UI.onWorldViewDone();");
      EXPECT_NE(std::find(sdk.calls.begin(), sdk.calls.end(), "reset"), sdk.calls.end());
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
  // On an image target Save goes straight to the screenshots with the world shown.
  TervalaSession& s = open();
  s.show_world_on_image("/img.dat", "http://x/i.jpg", "w1", world_file(), 0, 64);
  ASSERT_TRUE(wait_for_load());
  ASSERT_EQ(s.state(), 4);
  app->engine().hide_world();
  s.on_right_button("anything");
  EXPECT_EQ(s.state(), 5);
  EXPECT_TRUE(app->engine().render_world());
}

// A creation left for the page stays left when the camera comes back (the page put away): no
// title bar, screen, touch or button of it returns, so nothing can be mapped or saved without
// a creation; the camera then offers only Back to the page.
TEST_F(SessionTest, ACreationLeftForThePageIsNotRevivedByTheCamera) {
  enum Button { kBack, kCancel, kDone };
  struct Row {
    State from;
    Button leave;
  };
  const Row rows[] = {{State::idle, kBack},           {State::idle, kCancel},
                      {State::create_map, kCancel},   {State::improve_map, kCancel},
                      {State::place_creation, kBack}, {State::place_creation, kCancel},
                      {State::view_creation, kDone}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.from)));
    TervalaSession& s = open();
    s.set_state(row.from);
    frame();
    ASSERT_TRUE(app->holds_creation());
    const std::array<void (Tervala::*)(), 3> presses = {
        &Tervala::on_back_button, &Tervala::on_cancel_button, &Tervala::on_done_button};
    (app.get()->*presses[row.leave])();
    ASSERT_EQ(calls_named("show_ui").size(), 1u);
    EXPECT_FALSE(app->holds_creation());
    clear();
    const std::size_t views = hits("view").size();

    // The camera runs again under the page's title bar.
    app->on_web_ui_hidden();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(app->session().get(), &s);
    EXPECT_EQ(s.touch_view(), nullptr);
    EXPECT_FALSE(app->on_touch_began(160, 240));
    app->on_right_button("Save");
    app->on_done_button();
    app->place_creation_here();
    EXPECT_EQ(s.state(), 0);
    EXPECT_TRUE(sdk.calls.empty()) << sdk.calls.front();
    const std::vector<Call> bars = calls_named("update_title_bar");
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].args, (std::vector<std::string>{"", "true", "false", "false", "<none>"}));
    EXPECT_TRUE(calls_named("show_ui").empty());
    EXPECT_EQ(hits("view").size(), views);
    app->on_back_button();
    const std::vector<Call> shown = calls_named("show_ui");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].args[0], "");
  }
}

// Cancel on the panel while the downloaded creation is still being read (its download has
// ended): the reading stops and the page stays, instead of the camera opening on the creation
// once the panel has gone; the reader's last updates do not bring the panel back.
TEST_F(SessionTest, CancelWhileTheCreationIsReadStopsItAndKeepsThePage) {
  TervalaSession& s = open();
  s.show_world_on_map("w1", world_file(), 0, 300);
  ASSERT_TRUE(s.loading());
  const std::weak_ptr<SessionInterface> watch = app->session();
  app->cancel_task();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(app->session(), nullptr);
  loop.advance(1.0);
  loop.run_pending();
  const std::vector<Call> progress = calls_named("show_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (Call{"show_progress", {"false", "", "-2"}}));
  EXPECT_TRUE(calls_named("hide_ui").empty());
}

// The load runs on a worker, polled every 0.1 s on the main loop; progress reaches the panel.
TEST_F(SessionTest, LoadRunsOnAWorkerAndIsPolled) {
  TervalaSession& s = open();
  const double start = loop.now_seconds();
  s.show_world_on_map("w1", world_file(), 0, 300);
  EXPECT_EQ(s.state(), 1);
  EXPECT_TRUE(s.loading());
  ASSERT_TRUE(wait_for_load());
  const double elapsed = loop.now_seconds() - start;
  EXPECT_NEAR(std::fmod(elapsed + 1e-9, 0.1), 0.0, 1e-6) << "the poll ticks on 0.1 s steps";
  EXPECT_GE(elapsed, 0.1 - 1e-9);
  EXPECT_EQ(s.state(), 0);
  const std::vector<Call> progress = calls_named("show_progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (Call{"show_progress", {"true", "Parsing creation...", "0"}}));
  EXPECT_EQ(progress.back(), (Call{"show_progress", {"false", "", "-2"}}));
  EXPECT_EQ(calls_named("hide_ui").size(), 1u);
  ASSERT_NE(app->engine().world(), nullptr);
  EXPECT_EQ(sdk.calls, (Strings{"reset"}));
  // 300 is narrowed to 8 bits (44): the world shows heights up to 44 at most.
  EXPECT_LE(app->engine().world()->window().ymax, 44);
}

// Reported by the poll, after the download that opened the file has ended (and hidden the
// panel): the failure look with Retry is what stays.
TEST_F(SessionTest, UnreadableWorldFileFailsTheLoadVisibly) {
  util::testing::write_text_file(documents.file("short.mca"), "too short");
  for (const std::string& path : {documents.file("missing.mca"), documents.file("short.mca")}) {
    SCOPED_TRACE(path);
    TervalaSession& s = open();
    ::testing::internal::CaptureStderr();
    s.show_world_on_map("w1", path, 0, 64);
    app->hide_progress();
    EXPECT_FALSE(s.load_failed());
    ASSERT_TRUE(wait_for_load());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Loading world failed!\n"), std::string::npos);
    EXPECT_TRUE(s.load_failed());
    EXPECT_EQ(s.state(), 1);
    const std::vector<Call> progress = calls_named("show_progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (Call{"show_progress", {"true", "Loading world failed!", "-1"}}));
    EXPECT_TRUE(calls_named("hide_ui").empty());
  }
  // A file outside the cache is never deleted for failing.
  EXPECT_TRUE(std::filesystem::exists(documents.file("short.mca")));
}

// A link can open a creation before the first camera frame has made the SDK instance: the
// world loads, but the SDK set-up (the saved map to find, the image target to look for)
// waits for the instance, which would drop it.
TEST_F(SessionTest, ALoadDoneBeforeTheSdkExistsCompletesOnceItDoes) {
  struct Case {
    const char* what;
    std::function<void(TervalaSession&)> open;
    int state;
    Strings calls;
  };
  const std::vector<Case> cases = {
      {"placed world on a saved map",
       [&](TervalaSession& s) {
         s.show_placed_world("pw1", "w1", world_file(), "/maps/m.map", "",
                             "0,0,0,-5120,0,-5120,1,0,1", 0, 64);
       },
       7, Strings{"load_map /maps/m.map"}},
      {"creation on an image target",
       [&](TervalaSession& s) {
         s.show_world_on_image("/img.dat", "http://x/i.jpg", "w1", world_file(), 0, 64);
       },
       4,
       Strings{"add_image_target _img /img.dat 1.000000 0.000000", "activate_image_target _img"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TervalaSession& s = open();
    sdk.state = 0;
    c.open(s);
    for (int i = 0; i < 30; ++i) {
      loop.run_until([] { return false; }, 0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(s.loading());
    EXPECT_EQ(s.state(), 1);
    EXPECT_TRUE(sdk.calls.empty());

    sdk.state = 5;
    ASSERT_TRUE(wait_for_load());
    EXPECT_EQ(s.state(), c.state);
    EXPECT_EQ(sdk.calls, c.calls);
  }
  // With the SDK there, the target is looked for while the world still loads.
  TervalaSession& s = open();
  sdk.state = 2;
  s.show_world_on_image("/img.dat", "http://x/i.jpg", "w1", world_file(), 0, 64);
  EXPECT_EQ(sdk.calls, cases[1].calls);
  ASSERT_TRUE(wait_for_load());
  EXPECT_EQ(sdk.calls, cases[1].calls) << "registered once";
}

// A session replaced while its worker runs: its poll stops, the result is never used.
TEST_F(SessionTest, ReplacedSessionStopsItsPoll) {
  TervalaSession& s = open();
  s.show_world_on_map("w1", world_file(), 0, 64);
  app->new_session();
  EXPECT_EQ(app->engine().world(), nullptr);
  loop.set_idle_grace(0.01);
  loop.run_until([] { return false; }, 2.0);
  join_image_writers();
  EXPECT_EQ(session->state(), 0);
  EXPECT_TRUE(calls_named("hide_ui").empty());
}

// The application object or the session goes while the world loader's worker still reads
// the engine's block table and fills the world: the worker is stopped and waited for, so it
// never reads freed memory and never outlives what it fills (ASan and TSan watch this).
TEST_F(SessionTest, DestroyedWhileTheWorldLoadsLeavesNoWorkerBehind) {
  const std::string world = core_testing::write_terrain_region(documents.file("terrain.mca"), 1);
  const auto make_app = [&] {
    auto made =
        std::make_unique<Tervala>(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    made->set_session_factory([this](Tervala& a) {
      auto s = std::make_shared<TervalaSession>(&a, &a.engine(), &a.api_client(), &a.renderer(),
                                                a.temp_path(), sdk.calls_to_this());
      session = s.get();
      return s;
    });
    return made;
  };
  // How long a whole load takes here, so that the destructions below fall across it.
  app = make_app();
  const auto start = std::chrono::steady_clock::now();
  open().show_world_on_map("w1", world, 0, 128);
  ASSERT_TRUE(wait_for_load());
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(session->state(), 0);
  ASSERT_EQ(calls_named("hide_ui").size(), 1u) << "the whole load did not complete";

  constexpr int kRounds = 200, kSteps = 10;
  for (int i = 0; i < kRounds; ++i) {
    open().show_world_on_map("w1", world, 0, 128);
    std::this_thread::sleep_for(whole * (i % kSteps) / kSteps);
    if (i % 4 != 3) {
      app->drop_session();
    } else {
      app = make_app();
    }
    session = nullptr;
  }
  // What the workers posted before they stopped reaches this shell; nothing runs after.
  loop.run_pending();
  clear();
}

TEST_F(SessionTest, WorldScaleAndPlacement) {
  TervalaSession& s = open();
  s.show_world_on_image("/img.dat", "http://x/i.jpg", "w1", world_file(), 0, 64);
  ASSERT_TRUE(wait_for_load());
  BlockterraWorld& world = *app->engine().world();
  WorldTransform& t = world.transform();
  sdk.plane_distance = 0;
  EXPECT_FLOAT_EQ(s.initial_world_scale(world), 0.1f);
  sdk.plane_distance = 1e6;
  EXPECT_FLOAT_EQ(s.initial_world_scale(world), 2.0f);
  sdk.plane_distance = 1;
  EXPECT_NEAR(s.initial_world_scale(world), 1600 / world.radius(), 1e-4);

  // Inset, vertical, without a target size: (0, -1600, 0); with one the depth follows it.
  s.set_inset_mode(true);
  s.set_placement_orientation(1);
  t.on_rotate(1.0f, true);
  s.reset_world_transform();
  EXPECT_EQ(t.position(), (Vec3f{0, -1600, 0}));
  EXPECT_FLOAT_EQ(t.angle(), 0.0f);
  EXPECT_EQ(t.up_axis(), 5);
  sdk.extent = {1.0, 0.5};
  s.reset_world_transform();
  EXPECT_EQ(t.position(), (Vec3f{0, -1600, 800}));
  s.set_placement_orientation(0);
  s.reset_world_transform();
  EXPECT_EQ(t.position(), (Vec3f{0, -1600, 0}));
  EXPECT_EQ(t.up_axis(), 1);

  // Off inset, vertical: the world cannot sink below half its window.
  s.set_inset_mode(false);
  s.set_placement_orientation(1);
  s.reset_world_transform();
  EXPECT_EQ(t.up_axis(), 0);
  EXPECT_FLOAT_EQ(t.position()[1], t.scale() * 10 * 512.0f);
  t.set_position(0, -100000, 0);
  EXPECT_FLOAT_EQ(t.position()[1], t.scale() * 10 * 512.0f);
}

// Done in screenshots_taken: the map is saved, the pictures go to the page quoted, escaped and
// in the grabber's order; the page's form then starts the upload.
TEST_F(SessionTest, DoneSavesTheMapAndTellsThePage) {
  TervalaSession& s = open();
  s.show_world_on_image("/img.dat", "http://x/i'.jpg", "w'1", world_file(), 0, 64);
  ASSERT_TRUE(wait_for_load());
  s.set_inset_mode(true);
  s.on_right_button("Save");
  ASSERT_EQ(s.state(), 5);
  s.on_done();
  EXPECT_EQ(s.state(), 5) << "no screenshot yet";
  s.set_state(State::screenshots_taken);
  s.on_done();
  EXPECT_TRUE(calls_named("show_ui").empty()) << "Done without screenshots does nothing";
  s.set_state(State::take_screenshots);

  std::shared_future<std::string> first = s.request_screenshot();
  frame();
  EXPECT_EQ(s.state(), 6) << "the first listed file";
  s.request_screenshot();
  frame();
  const Strings taken = s.screenshot_grabber().taken_screenshots();
  ASSERT_EQ(taken.size(), 4u) << "two pairs";
  EXPECT_EQ(first.get(), taken[1]);
  const std::string transform = app->engine().world()->transform().to_string();
  join_image_writers();
  // A picture that could not be written is not sent.
  s.request_screenshot();
  const std::string temp = documents.path() + "/temp";
  std::filesystem::rename(temp, temp + ".away");
  ::testing::internal::CaptureStderr();
  frame();
  ASSERT_EQ(s.screenshot_grabber().taken_screenshots().size(), 6u);
  join_image_writers();
  ::testing::internal::GetCapturedStderr();
  std::filesystem::rename(temp + ".away", temp);
  clear();
  s.on_done();
  EXPECT_EQ(sdk.calls[0], "save_map " + documents.path() + "/maps/current_map.map");
  EXPECT_TRUE(std::filesystem::is_directory(documents.path() + "/maps"));
  const std::vector<Call> shown = calls_named("show_ui");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args[0],
            "qb.api.onAppEvent('world_placed', { world_id : 'w\\'1', "
            "screenshots : ['" +
                taken[0] + "','" + taken[1] + "','" + taken[2] + "','" + taken[3] + "'] } );");
  EXPECT_EQ(s.state(), 0);
  EXPECT_EQ(app->engine().world(), nullptr);
  EXPECT_EQ(s.placement_transform(), transform);

  // Every read of the form answers with the first screenshot, which the app offered.
  shell.javascript_result = taken[0];
  clear();
  s.submit_placed_world();
  s.submit_placed_world();  // a second press while the form is read does nothing more
  EXPECT_EQ(app->task_runner().task(), nullptr) << "the page answers later";
  loop.run_pending();
  const std::vector<Call> scripts = calls_named("evaluate_javascript");
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0].args[0], "qb.api.placeWorldInfo.title");
  EXPECT_EQ(scripts[1].args[0], "qb.api.placeWorldInfo.world_id");
  EXPECT_EQ(scripts[2].args[0], "qb.api.placeWorldInfo.description");
  EXPECT_EQ(scripts[3].args[0], "qb.api.placeWorldInfo.screenshots.join('|');");
  const std::vector<Call> progress = calls_named("show_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0], (Call{"show_progress", {"true", "Loading...", "0"}}));
  ASSERT_NE(app->task_runner().task(), nullptr) << "the upload runs";
  // With the key the placement got when it went to the page.
  EXPECT_EQ(s.upload_key().size(), 32u);
  EXPECT_EQ(
      std::static_pointer_cast<UploadPlacedWorldTask>(app->task_runner().task())->params.upload_key,
      s.upload_key());

  // A session that goes before the page has answered starts nothing.
  const std::shared_ptr<Task> upload = app->task_runner().task();
  s.submit_placed_world();
  session = nullptr;
  app->drop_session();
  loop.run_pending();
  EXPECT_EQ(app->task_runner().task(), upload);
}

}  // namespace
