// test-labels: threads
#include "app/core/tervala.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/download_placed_world_task.h"
#include "app/core/download_world_tasks.h"
#include "app/core/page_calls.h"
#include "app/core/service_protocol.h"
#include "app/core/tervala_command_handler.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/tervala_fakes.h"
#include "app/core/upload_placed_world_task.h"
#include "app/net/testing/main_loop.h"
#include "app/render/qb_view.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using core_testing::FakeSession;
using core_testing::ScriptedSdk;
using platform::RecordingShell;
using Call = RecordingShell::Call;
using Calls = std::vector<Call>;
using Strings = std::vector<std::string>;

constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A task the test ends by hand.
class ManualTask : public Task {
 public:
  int starts = 0;
  int restarts = 0;
  void start() override { ++starts; }
  void restart() override {
    Task::restart();
    ++restarts;
  }
};

class TervalaTest : public ::testing::Test {
 protected:
  TervalaTest() : clock_([this] { return now; }) {
    service_testing::point_service_at_closed_port();
    app = std::make_unique<Tervala>(&shell, world_testing::resource_dir(), documents.path(), 2.0);
    platform::set_main_run_loop(&loop);
    sdk.install(app->sdk);
    app->set_session_factory([this](Tervala&) {
      ++sessions_made;
      return std::make_shared<FakeSession>(log);
    });
  }
  ~TervalaTest() override {
    app.reset();
    platform::set_main_run_loop(nullptr);
  }

  // The calls the shell got, once the progress updates posted to the main loop have run.
  const Calls& shell_calls() {
    loop.run_pending();
    return shell.calls;
  }
  void clear_calls() {
    loop.run_pending();
    shell.calls.clear();
    sdk.calls.clear();
    log->clear();
  }
  void open_session() {
    app->show_world_on_map("w", "/world", 0, 255);
    clear_calls();
  }

  double now = 100;
  platform::VirtualRunLoop loop;
  RecordingShell shell;
  util::testing::TempDirectory documents;
  ScriptedSdk sdk;
  std::shared_ptr<Strings> log = std::make_shared<Strings>();
  int sessions_made = 0;
  std::unique_ptr<Tervala> app;

 private:
  vision::ScopedMediaClock clock_;
};

TEST_F(TervalaTest, ConstructionMakesTheTempFolderAndAsksTheShellForTheDevice) {
  EXPECT_TRUE(std::filesystem::is_directory(documents.path() + "/temp"));
  EXPECT_EQ(app->temp_path(), documents.path() + "/temp");
  EXPECT_EQ(app->maps_directory(), documents.path() + "/maps");
  EXPECT_EQ(app->api_client().credentials().device_id, "test-device-id");
  EXPECT_EQ(app->api_client().credentials().device_type, "x86_64");
  EXPECT_EQ(app->device_id(), "test-device-id");
  EXPECT_FALSE(app->gestures_enabled());
  EXPECT_EQ(app->last_map_revision(), -1);
  EXPECT_TRUE(shell_calls().empty());
}

// No placement survives a restart: at start-up the screenshots an ended run left in the temp
// folder go, and nothing else there; while another app runs on the same folder, whose
// placement may still want its pictures, none goes.
TEST(TervalaStartTest, StaleScreenshotsGoAtStartUpUnlessAnotherAppUsesTheFolder) {
  namespace fs = std::filesystem;
  util::testing::TempDirectory documents;
  const std::string temp = documents.path() + "/temp";
  const Strings stale = {"screenshot0.jpg", "screenshot0_with_content.jpg", "screenshot17.jpg"};
  const Strings kept = {"share_screenshot.jpg",
                        "screenshot.jpg",
                        "screenshot3.png",
                        "notes.txt",
                        "screenshot1_with_content.jpg.part",
                        "xscreenshot2.jpg"};
  fs::create_directories(temp);
  const auto write_all = [&] {
    for (const Strings* names : {&stale, &kept}) {
      for (const std::string& name : *names) util::testing::write_text_file(temp + "/" + name, "x");
    }
  };
  const auto count_stale = [&] {
    return std::count_if(stale.begin(), stale.end(),
                         [&](const std::string& name) { return fs::exists(temp + "/" + name); });
  };
  // A link in the folder under a screenshot's name: the file it names is nobody's to delete.
  util::testing::write_text_file(documents.path() + "/mine.jpg", "x");
  fs::create_symlink(documents.path() + "/mine.jpg", temp + "/screenshot5.jpg");
  write_all();
  RecordingShell shell;
  {
    Tervala first(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    EXPECT_EQ(count_stale(), 0);
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(temp + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(documents.path() + "/mine.jpg"));

    write_all();
    Tervala second(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    EXPECT_EQ(count_stale(), 3);
  }
  Tervala after_both(&shell, world_testing::resource_dir(), documents.path(), 1.0);
  EXPECT_EQ(count_stale(), 0);
}

TEST_F(TervalaTest, SigningKeyComesFromItsSetting) {
  vision::ConfigStore build_settings;
  build_settings.set_string(kApiSigningKeyKey, "0123456789abcdefghijklmn");
  vision::global_config.set_override(&build_settings);
  Tervala other(&shell, world_testing::resource_dir(), documents.path(), 1.0);
  EXPECT_EQ(other.api_signature_key(), "0123456789abcdefghijklmn");
  EXPECT_EQ(other.api_client().credentials().signing_key, "0123456789abcdefghijklmn");
  vision::global_config.clear_override();
  EXPECT_EQ(app->api_signature_key(), api_signing_key());
  // Nothing about the key reached the shell.
  EXPECT_TRUE(shell_calls().empty());
}

TEST_F(TervalaTest, FrameUpdateFeedsTheSdkThenTheSessionThenDraws) {
  open_session();
  sdk.revision = 3;
  sdk.cloud_size = 5;
  now = 101;
  app->update(nullptr, 7.5);
  EXPECT_EQ(sdk.calls, (Strings{"get_map_progress", "on_camera_frame 7.5", "get_map_revision",
                                "get_point_cloud #1", "release null",
                                "get_projection_matrix 0.04 100", "get_modelview_matrix"}));
  EXPECT_EQ(*log, (Strings{"update", "render 1"}));

  // A full map is told to stop growing before the frame goes in; nearly full is not.
  for (const float progress : {0.998f, 0.999f, 1.0f}) {
    sdk.calls.clear();
    sdk.map_progress = progress;
    app->update(nullptr, 8);
    EXPECT_EQ(sdk.calls[1] == "disable_map_expansion", progress >= 0.999f) << progress;
  }
}

TEST_F(TervalaTest, PointCloudIsRefetchedOnANewRevisionAndTheOldRecordReleased) {
  struct Step {
    int revision;
    unsigned size;
    bool null_cloud;
    Strings cloud_calls;  // the get_point_cloud and release calls of the frame
    unsigned container_size;
  };
  const std::vector<Step> steps = {
      {3, 5, false, {"get_point_cloud #1", "release null"}, 5},  // empty container at first
      {3, 9, false, {}, 5},                                      // same revision: kept
      {4, 9, false, {"get_point_cloud #2", "release #1"}, 9},    // new revision
      {5, 0, false, {"get_point_cloud #3", "release #2"}, 0},
      {5, 0, false, {"get_point_cloud #4", "release #3"}, 0},   // empty: every frame
      {-1, 2, false, {"get_point_cloud #5", "release #4"}, 2},  // no map: every frame
      {-1, 2, false, {"get_point_cloud #6", "release #5"}, 2},
      {6, 0, true, {"get_point_cloud null", "release #6"}, 0},  // no record at all
      {6, 1, false, {"get_point_cloud #7", "release null"}, 1},
  };
  int i = 0;
  for (const Step& step : steps) {
    sdk.calls.clear();
    sdk.revision = step.revision;
    sdk.cloud_size = step.size;
    sdk.null_cloud = step.null_cloud;
    app->update(nullptr, i);
    Strings cloud_calls;
    for (const std::string& c : sdk.calls) {
      if (c.rfind("get_point_cloud", 0) == 0 || c.rfind("release", 0) == 0)
        cloud_calls.push_back(c);
    }
    EXPECT_EQ(cloud_calls, step.cloud_calls) << "step " << i;
    EXPECT_EQ(app->point_cloud().size, step.container_size) << "step " << i;
    EXPECT_EQ(app->point_cloud().points == nullptr, step.container_size == 0) << "step " << i;
    EXPECT_EQ(app->last_map_revision(), step.revision) << "step " << i;
    ++i;
  }
  ASSERT_EQ(sdk.live.size(), 1u);
  EXPECT_EQ(app->point_cloud().points, sdk.live.begin()->first->points);
  app.reset();
  EXPECT_TRUE(sdk.live.empty()) << "the last record outlived the application object";
}

TEST_F(TervalaTest, RenderTakesTheTrackedPoseAndKeepsItWhileNotTracking) {
  // World-to-camera: 30 degrees about y, then a shift; the rotation a little scaled, as a
  // float matrix from the SDK may be.
  const float c = std::cos(0.5236f), s = std::sin(0.5236f), k = 1.001f;
  const std::array<float, 16> tracked{k * c, 0, -k * s, 0, 0,    k,    0,    0,
                                      k * s, 0, k * c,  0, 0.1f, 0.2f, 0.3f, 1};
  // The identity's diagonal with a translation: still reads as "not tracking".
  std::array<float, 16> shifted_identity = kIdentity;
  shifted_identity[12] = 4;
  sdk.projection[0] = 3;

  sdk.modelview = tracked;
  app->render();
  ASSERT_TRUE(app->pose_valid());
  const TooN::Matrix<3, 3, float> r = app->camera_pose().get_rotation().get_matrix();
  const float expected[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      EXPECT_NEAR(r(row, col), expected[row][col], 1e-5) << row << "," << col;
    }
  }
  const TooN::Vector<3, float> t = app->camera_pose().get_translation();
  EXPECT_FLOAT_EQ(t[0], 0.1f);
  EXPECT_FLOAT_EQ(t[1], 0.2f);
  EXPECT_FLOAT_EQ(t[2], 0.3f);
  // The renderer gets the SDK's matrices as they came.
  EXPECT_EQ(app->renderer().camera_matrix(), tracked);
  EXPECT_EQ(app->renderer().projection_matrix()[0], 3);

  // Not a rotation at all (all zero, a mirror, NaN): tracked, but the pose is left alone.
  std::array<float, 16> mirrored = tracked;
  mirrored[0] = -mirrored[0];
  mirrored[4] = -mirrored[4];
  mirrored[8] = -mirrored[8];
  std::array<float, 16> nan_matrix = tracked;
  nan_matrix[6] = std::nanf("");
  for (const auto& modelview : {std::array<float, 16>{}, mirrored, nan_matrix}) {
    sdk.modelview = modelview;
    app->render();
    EXPECT_TRUE(app->pose_valid());
    EXPECT_NEAR(app->camera_pose().get_rotation().get_matrix()(0, 0), c, 1e-5);
  }

  for (const auto& modelview : {kIdentity, shifted_identity}) {
    sdk.modelview = modelview;
    app->render();
    EXPECT_FALSE(app->pose_valid());
    EXPECT_FLOAT_EQ(app->camera_pose().get_translation()[0], 0.1f);
    EXPECT_EQ(app->renderer().camera_matrix(), modelview);
  }
}

TEST_F(TervalaTest, PauseStopsTheFrameUpdateAndTheFirstFrameAfterSpansThePause) {
  open_session();
  app->update(nullptr, 1);  // now 100
  clear_calls();

  app->pause();
  EXPECT_TRUE(app->renderer().stopped());
  now = 103;
  app->update(nullptr, 2);
  EXPECT_TRUE(sdk.calls.empty());
  EXPECT_TRUE(log->empty());

  now = 105.5;
  app->resume();
  EXPECT_FALSE(app->renderer().stopped());
  app->update(nullptr, 3);
  EXPECT_EQ(*log, (Strings{"update", "render 5.5"}));
  EXPECT_EQ(sdk.calls[1], "on_camera_frame 3");
}

TEST_F(TervalaTest, DeviceMotionGoesToTheSdkInItsOrderAndGravityGivesTheOrientation) {
  app->on_device_motion(9, {0.1, 0.2, 0.3}, {1, 2, 3}, {4, 5, 6});
  ASSERT_EQ(sdk.device_motion.size(), 1u);
  EXPECT_EQ(sdk.device_motion[0], (std::array<float, 9>{1, 2, 3, 4, 5, 6, 0.1f, 0.2f, 0.3f}));

  struct Case {
    double gx, gy;
    int orientation;
  };
  for (const Case& c : std::vector<Case>{{0, -1, 2},
                                         {0.2, 0.9, 3},
                                         {-1, 0.1, 0},
                                         {0.7, -0.1, 1},
                                         {0.5, 0.5, 1},  // equal: the x rule
                                         {-0.5, 0.5, 0},
                                         {0.5, -0.5, 1}}) {
    app->on_device_motion(0, {c.gx, c.gy, 0}, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(app->device_orientation(), c.orientation) << c.gx << " " << c.gy;
  }
}

TEST_F(TervalaTest, ButtonsAndGesturesReachTheSessionOnlyWhenThereIsOne) {
  const auto press_everything = [this] {
    app->on_back_button();
    app->on_cancel_button();
    app->on_done_button();
    app->on_right_button("Save");
    app->place_creation_here();
    app->on_pan_gesture(10, 20, 3, -4, false);
    app->on_pinch_gesture(1.5, false);
    app->on_rotation_gesture(0.25, true);
  };
  press_everything();
  EXPECT_TRUE(log->empty());
  // Without a creation over the camera, Back and Cancel lead back to the page.
  Calls shown;
  for (const Call& call : shell_calls()) {
    if (call.operation == "show_ui") shown.push_back(call);
  }
  EXPECT_EQ(shown, (Calls{{"show_ui", {"", "true"}}, {"show_ui", {"", "true"}}}));

  open_session();
  press_everything();
  EXPECT_EQ(*log, (Strings{"on_back", "on_cancel", "on_done", "on_right_button Save",
                           "place_where_you_are", "pan 10 20 3 -4 false", "pinch 1.5 false",
                           "rotation 0.25 true"}));
}

// Records the touches it is given and answers with `takes`.
class TouchView : public QbView {
 public:
  TouchView() : QbView("mode") {}
  bool takes = true;
  Strings touches;
  bool touch_began(float x, float y) override { return note("began", x, y); }
  bool touch_moved(float x, float y) override { return note("moved", x, y); }
  bool touch_ended(float x, float y) override { return note("ended", x, y); }

 private:
  bool note(const char* what, float x, float y) {
    touches.push_back(std::string(what) + " " + std::to_string(x) + " " + std::to_string(y));
    return takes;
  }
};

TEST_F(TervalaTest, TouchesGoToTheSessionsTouchView) {
  const auto touch_all = [this] {
    return std::vector<bool>{app->on_touch_began(1.5, 2.25), app->on_touch_moved(3, 4),
                             app->on_touch_ended(5, 6), app->on_touch_cancelled(7, 8)};
  };
  const std::vector<bool> none(4, false);
  EXPECT_EQ(touch_all(), none) << "no session";

  TouchView view;
  FakeSession* session = nullptr;
  app->set_session_factory([&](Tervala&) {
    auto made = std::make_shared<FakeSession>(log);
    session = made.get();
    return made;
  });
  open_session();
  EXPECT_EQ(touch_all(), none) << "no touch view";
  EXPECT_TRUE(view.touches.empty());

  session->view = &view;
  EXPECT_EQ(touch_all(), std::vector<bool>(4, true));
  view.takes = false;
  EXPECT_FALSE(app->on_touch_began(9, 10));
  EXPECT_EQ(view.touches, (Strings{"began 1.500000 2.250000", "moved 3.000000 4.000000",
                                   "ended 5.000000 6.000000", "ended 7.000000 8.000000",
                                   "began 9.000000 10.000000"}));
  app->drop_session();
}

TEST_F(TervalaTest, EndedPanClearsTheVerticalSliderDrag) {
  app->set_vertical_slider_drag(true);
  app->on_pan_gesture(0, 0, 1, 1, false);
  EXPECT_TRUE(app->vertical_slider_drag());
  app->on_pan_gesture(0, 0, 1, 1, true);
  EXPECT_FALSE(app->vertical_slider_drag());
}

TEST_F(TervalaTest, GesturesSwitchCallsTheShellOnlyOnAChange) {
  for (const bool flag : {false, true, true, false, false, true}) app->set_gestures_enabled(flag);
  EXPECT_EQ(shell_calls(), (Calls{{"set_gesture_recognizers", {"true"}},
                                  {"set_gesture_recognizers", {"false"}},
                                  {"set_gesture_recognizers", {"true"}}}));
  EXPECT_TRUE(app->gestures_enabled());
}

TEST_F(TervalaTest, TaskReportsReachTheProgressPanelOrAnAlert) {
  auto task = std::make_shared<ManualTask>();
  app->start_task(task);
  EXPECT_EQ(task->starts, 1);
  EXPECT_EQ(task->observer, &app->task_runner());

  task->progress("Downloading creation...", 0.25);
  task->fail("Network Error", "timed out", false);
  EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"true", "Downloading creation...", "0.25"}},
                                  {"show_progress", {"true", "Network Error: timed out", "-1"}}}));

  // Retry starts a new run; a failure without a title shows the message alone.
  clear_calls();
  app->retry_task();
  EXPECT_EQ(task->restarts, 1);
  task->fail("", "Could not write to disk.", false);
  EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"true", "Could not write to disk.", "-1"}}}));

  // A fatal failure is an alert with only OK, and the panel goes: nothing is left to retry.
  clear_calls();
  app->retry_task();
  task->fail("Error", "Gone", true);
  EXPECT_EQ(shell_calls(), (Calls{{"show_alert", {"159", "Error", "Gone"}},
                                  {"show_progress", {"false", "", "-2"}}}));
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].other_buttons, (Strings{"OK"}));

  // OK hides the panel.
  clear_calls();
  app->hide_progress();
  EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"false", "", "-2"}}}));
}

TEST_F(TervalaTest, FinishedTaskIsReleasedByTheNextFrameUpdate) {
  auto task = std::make_shared<ManualTask>();
  std::weak_ptr<Task> watch = task;
  app->start_task(task);
  task->succeed();
  EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"false", "", "-2"}}}));
  EXPECT_EQ(task->observer, nullptr);
  EXPECT_TRUE(app->task_runner().is_ready());
  task.reset();
  EXPECT_FALSE(watch.expired()) << "released while it may still be on the call stack";
  app->update(nullptr, 1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(TervalaTest, CancelReportsThenReleasesAndWithoutATaskNothingHappens) {
  app->cancel_task();
  app->retry_task();
  EXPECT_TRUE(shell_calls().empty());

  auto task = std::make_shared<ManualTask>();
  std::weak_ptr<Task> watch = task;
  app->start_task(task);
  task.reset();
  app->cancel_task();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(app->task_runner().task(), nullptr);
  EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"false", "", "-2"}}}));
}

// The panel's Cancel pressed after the run had ended (its failure came first, or it finished):
// the task reports nothing more, yet the panel goes and the task is let go, uncancelled.
TEST_F(TervalaTest, CancelAfterTheRunEndedStillTakesThePanelDown) {
  const std::function<void(ManualTask&)> endings[] = {
      [](ManualTask& t) { t.fail("Network Error", "timed out", false); },
      [](ManualTask& t) { t.fail("Generating Image", "later", true); },
      [](ManualTask& t) { t.succeed(); },
  };
  for (const auto& end : endings) {
    auto task = std::make_shared<ManualTask>();
    std::weak_ptr<Task> watch = task;
    app->start_task(task);
    task->progress("Downloading creation...", 1.0);
    end(*task);
    task.reset();
    clear_calls();
    app->cancel_task();
    EXPECT_EQ(shell_calls(), (Calls{{"show_progress", {"false", "", "-2"}}}));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(app->task_runner().task(), nullptr);
  }
}

TEST_F(TervalaTest, StartingATaskReleasesTheOldOneWhichNoLongerReports) {
  auto old_task = std::make_shared<ManualTask>();
  app->start_task(old_task);
  auto new_task = std::make_shared<ManualTask>();
  app->start_task(new_task);
  EXPECT_EQ(app->task_runner().task(), new_task);
  EXPECT_EQ(old_task->observer, nullptr);
  // A late report of the old run (someone else kept it) reaches nobody.
  old_task->progress("old", 0.5);
  old_task->succeed();
  EXPECT_TRUE(shell_calls().empty());
  EXPECT_FALSE(app->task_runner().is_ready());
}

TEST_F(TervalaTest, DownloadResultsReplaceTheSession) {
  app->show_world_on_map("w1", "/c/world-w1", 5, 60);
  ASSERT_EQ(sessions_made, 1);
  const std::weak_ptr<SessionInterface> first = app->session();

  DownloadWorldUsingImageTaskResult image;
  image.world_id = "w2";
  image.world_path = "/c/world-w2";
  image.image_url = "http://img/t.jpg";
  image.image_path = "/c/image-x";
  image.ymin = 1;
  image.ymax = 9;
  app->on_world_using_image_downloaded(image);
  EXPECT_EQ(sessions_made, 2);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(*log, (Strings{"show_world_on_map w1 /c/world-w1 5 60", "destroyed",
                           "show_world_on_image /c/image-x http://img/t.jpg w2 /c/world-w2 1 9"}));

  log->clear();
  DownloadPlacedWorldTaskResult placed;
  placed.placed_id = "p7";
  placed.world_id = "w3";
  placed.world_path = "/c/world-w3";
  placed.map_path = "/c/map-m";
  placed.transform = "1,2,3";
  placed.has_inset = true;
  placed.ymin = 2;
  placed.ymax = 8;
  app->on_placed_world_downloaded(placed);
  EXPECT_EQ(*log, (Strings{"destroyed", "set_inset_mode true",
                           "show_placed_world p7 w3 /c/world-w3 /c/map-m  1,2,3 2 8"}));
}

TEST_F(TervalaTest, PlacedWorldConfiguresTheBackdropByItsType) {
  struct Case {
    std::string background;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"box", 1}, {"sky", 0}, {"", 0}, {"Box", 0}}) {
    DownloadPlacedWorldTaskResult r;
    r.background = c.background;
    r.texture = "not a png";
    r.box_scale[0] = 3;
    r.sky_scale = 0.5;
    app->backdrop().set_background(7);
    ::testing::internal::CaptureStderr();
    app->on_placed_world_downloaded(r);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->backdrop().background(), c.expected) << c.background;
    EXPECT_FLOAT_EQ(app->backdrop().sky_scale(), 0.5f);
    EXPECT_FALSE(app->backdrop().box_texture().valid());
    EXPECT_FALSE(app->backdrop().sky_texture().valid());
  }
}

TEST_F(TervalaTest, WithoutASessionFactoryAResultOpensNothing) {
  app->set_session_factory(nullptr);
  ::testing::internal::CaptureStderr();
  app->show_world_on_map("w1", "/c/world-w1", 0, 255);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("No session"), std::string::npos);
  EXPECT_EQ(app->session(), nullptr);
}

TEST_F(TervalaTest, UploadReplyReachesThePageOnlyAsJsonData) {
  struct Case {
    std::string reply;
    std::string data;  // what the page gets as the event's data
    bool invalid;      // not JSON: passed on as a string, with a line on standard error
  };
  const std::string long_text(3000, 'x');
  const std::vector<Case> cases = {
      {R"({"id":"p1","ok":true})", R"({"id":"p1","ok":true})", false},
      // Text past the formatter's old 2048 bytes arrives whole.
      {"\"" + long_text + "\"", "\"" + long_text + "\"", false},
      // A line separator would end a script string; it goes escaped.
      {"\"a\xE2\x80\xA8"
       "b\"",
       "\"a\\u2028b\"", false},
      // A reply that is not JSON is never lost, and never code.
      {"1); alert(document.cookie); (1", "\"1); alert(document.cookie); (1\"", true},
      {"<html>\n</html>", "\"<html>\\n</html>\"", true},
      {"", "\"\"", true},
  };
  for (const Case& c : cases) {
    shell.calls.clear();
    ::testing::internal::CaptureStderr();
    app->on_placed_world_uploaded(c.reply);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell_calls(),
              (Calls{{"evaluate_javascript",
                      {"qb.api.onAppEvent('placed_world_saved', " + c.data + ");"}}}))
        << c.reply.substr(0, 40);
    EXPECT_EQ(!err.empty(), c.invalid) << err;
  }
}

TEST_F(TervalaTest, ThePageMayNameOnlyTheScreenshotsOfferedToIt) {
  namespace fs = std::filesystem;
  const std::string temp = documents.path() + "/temp";
  for (const char* name : {"screenshot0.jpg", "screenshot1.jpg", "other.jpg"}) {
    util::testing::write_text_file(temp + "/" + name, "JPEG");
  }
  util::testing::write_text_file(documents.path() + "/outside.jpg", "JPEG");
  fs::create_symlink("/etc/passwd", temp + "/link.jpg");
  app->offer_screenshots({temp + "/screenshot0.jpg", temp + "/screenshot1.jpg", temp + "/link.jpg",
                          documents.path() + "/outside.jpg"});
  fs::remove(temp + "/screenshot1.jpg");
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {temp + "/screenshot0.jpg", true},
      {temp + "/screenshot1.jpg", false},          // offered, but gone
      {temp + "/other.jpg", false},                // in the folder, never offered
      {temp + "/link.jpg", false},                 // offered, but a link
      {documents.path() + "/outside.jpg", false},  // offered, but not in the temp folder
      {temp + "/../temp/screenshot0.jpg", false},  // not the name offered
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app->is_session_screenshot(c.path), c.allowed) << c.path;
}

// A page loaded again under the placement form (its "Reload UI?" answered Yes, say) gets the
// pending placement back, so that it can still be saved; the load that first shows it brings it
// itself, and a placement thrown away never comes back.
TEST_F(TervalaTest, APendingPlacementComesBackToAPageLoadedAgain) {
  const std::string shot = documents.path() + "/temp/screenshot0_with_content.jpg";
  util::testing::write_text_file(shot, "JPEG");
  const page_calls::PlacementDraft nothing_typed;
  const Call placed{"evaluate_javascript",
                    {page_calls::world_placed("w1", {shot}, &nothing_typed)}};
  app->on_page_loaded();
  app->offer_screenshots({shot});
  app->hold_placement("w1", {shot});
  app->on_page_loaded();  // the load the session asked for, its event queued with it
  EXPECT_EQ(shell_calls(), Calls{});
  app->on_page_loaded();
  app->on_page_loaded();
  EXPECT_EQ(shell_calls(), (Calls{placed, placed}));
  clear_calls();
  app->handle_ui_command("discard_placed_world", "");
  clear_calls();
  app->on_page_loaded();
  EXPECT_EQ(shell_calls(), Calls{});
}

struct RecordingHandler : TervalaCommandHandler {
  Strings seen;
  bool answer = true;
  bool handle_uri_command(Tervala&, const URICommand& command) override {
    seen.push_back(command.path());
    return answer;
  }
  void handle_ui_command(Tervala&, const std::string& command,
                         const std::string& argument) override {
    seen.push_back(command + "(" + argument + ")");
  }
};

TEST_F(TervalaTest, LinksAndPageCommandsGoToTheHandler) {
  const URICommand link("placed_world", "p1", "open");
  app->set_command_handler(nullptr);
  EXPECT_FALSE(app->handle_uri_command(link));
  app->handle_ui_command("clear_cache", "");

  RecordingHandler handler;
  app->set_command_handler(&handler);
  EXPECT_TRUE(app->handle_uri_command(link));
  handler.answer = false;
  EXPECT_FALSE(app->handle_uri_command(URICommand("world", "w", "view")));
  app->handle_ui_command("set_refreshable", "true");
  EXPECT_EQ(handler.seen,
            (Strings{"placed_world/p1/open", "world/w/view", "set_refreshable(true)"}));
  app->set_command_handler(nullptr);
}

TEST_F(TervalaTest, ShareNamesTheLastLinkWhenGivenNoUri) {
  app->share("", "/tmp/s.jpg", "look");
  app->share("world/w/view", "", "");
  app->set_last_link(URICommand("placed_world", "X", "open"));
  app->share("", "/tmp/s.jpg", "look");
  EXPECT_EQ(shell_calls(), (Calls{{"share", {"", "/tmp/s.jpg", "look"}},
                                  {"share", {"world/w/view", "", ""}},
                                  {"share", {"placed_world/X/view", "/tmp/s.jpg", "look"}}}));
  EXPECT_EQ(app->last_link()->action, "open");
}

TEST_F(TervalaTest, ShellServicesPassTheOwner) {
  shell.javascript_result = "42";
  std::string answer;
  app->execute_javascript("1+1", [&](const std::string& text) { answer = text; });
  loop.run_pending();
  EXPECT_EQ(answer, "42");
  app->set_title("Place Creation");
  app->update_title_bar("Map", true, false, true, "");
  app->show_web_ui("qb.UI.onWorldViewDone();");
  app->hide_web_ui();
  app->show_still_looking_alert();
  app->set_location(48.5, 9.25, 400, 5);
  EXPECT_EQ(app->api_client().latitude(), 48.5);
  EXPECT_EQ(app->api_client().longitude(), 9.25);
  Strings operations;
  for (const Call& call : shell_calls()) operations.push_back(call.operation);
  EXPECT_EQ(operations, (Strings{"evaluate_javascript", "set_title_label", "update_title_bar",
                                 "set_core_gestures_enabled", "show_ui", "hide_ui", "show_alert"}));
  EXPECT_EQ(shell.alerts.back().tag, platform::kStillLookingAlertTag);
}

// The application object on the test bed's service, its sessions fakes that log into log.
struct ServiceApp {
  explicit ServiceApp(service_testing::ServiceTestBed& bed)
      : app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0) {
    sdk.install(app.sdk);
    app.set_session_factory([this](Tervala&) { return std::make_shared<FakeSession>(log); });
  }
  RecordingShell shell;
  ScriptedSdk sdk;
  std::shared_ptr<Strings> log = std::make_shared<Strings>();
  Tervala app;
};

// A real download against the loopback service: the runner shows its progress, the result
// opens a session, and the next frame update lets the task go.
TEST(TervalaServiceTest, OpeningAWorldDownloadsItAndStartsASession) {
  service_testing::ServiceTestBed bed;
  bed.server.script("/api/worlds/w1/", service_testing::record_reply(R"({"ymin":5,"ymax":60})"));
  bed.server.script("/models/w1", service_testing::body_reply("REGION-BYTES"));
  ServiceApp on_bed(bed);
  RecordingShell& shell = on_bed.shell;
  Tervala& app = on_bed.app;
  const std::shared_ptr<Strings>& log = on_bed.log;

  app.download_world_using_slam("w1");
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return app.session() != nullptr; }));
  network::testing::run_main_loop_for(0.05);
  ASSERT_EQ(log->size(), 1u);
  const std::string world_path = app.cache().world_path("w1");
  EXPECT_EQ((*log)[0], "show_world_on_map w1 " + world_path + " 5 60");
  EXPECT_EQ(util::testing::read_text_file(world_path), "REGION-BYTES");
  ASSERT_FALSE(shell.calls.empty());
  EXPECT_EQ(shell.calls.front(), (Call{"show_progress", {"true", "Downloading creation...", "0"}}));
  EXPECT_EQ(shell.calls.back(), (Call{"show_progress", {"false", "", "-2"}}));

  std::weak_ptr<Task> task = app.task_runner().task();
  EXPECT_FALSE(task.expired());
  app.update(nullptr, 1);
  EXPECT_TRUE(task.expired());
}

// A link to a creation on an image whose descriptor the service has not made yet, handed over
// while a creation is open: the "Generating Image" alert offers no Retry, so its failure takes
// the panel down at once and leaves the user on the page the link brought back, with nothing
// that hides the page again; the panel's Cancel, pressed late, still answers.
TEST(TervalaServiceTest, AFatalDownloadFailureTakesThePanelDownAndEndsOnThePage) {
  service_testing::ServiceTestBed bed;
  bed.serve_world_w1(false);
  bed.server.script(service_testing::kTrainerPath,
                    service_testing::body_reply("not generated", 404));
  ServiceApp on_bed(bed);
  RecordingShell& shell = on_bed.shell;
  Tervala& app = on_bed.app;
  app.show_world_on_map("w0", "/c/world-w0", 0, 64);
  ASSERT_TRUE(app.holds_creation());
  shell.calls.clear();

  URICommand link("world", "w1", "open");
  link.parameters["image"] = "http://images.test/none.png";
  ASSERT_TRUE(app.handle_uri_command(link));
  const auto alerted = [&] { return !shell.alerts.empty(); };
  ASSERT_TRUE(network::testing::run_main_loop_until(alerted));
  network::testing::run_main_loop_for(0.2);
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Generating Image");
  EXPECT_EQ(shell.alerts[0].message,
            "This image is currently being generated. Please retry again in a few minutes");
  EXPECT_EQ(shell.alerts[0].other_buttons, (Strings{"OK"}));
  EXPECT_FALSE(shell.alerts[0].cancel_button.has_value());

  // What the user sees once the posted panel updates have run: the page, and no panel.
  const auto panel_shown = [&] {
    bool shown = false;
    for (const Call& call : shell.calls) {
      if (call.operation == "show_progress") shown = call.args[0] == "true";
    }
    return shown;
  };
  EXPECT_FALSE(panel_shown());
  std::size_t pages = 0;
  for (const Call& call : shell.calls) {
    EXPECT_NE(call.operation, "hide_ui");
    pages += call == Call{"show_ui", {"qb.UI.onWorldViewDone();", "true"}};
  }
  EXPECT_EQ(pages, 1u);
  EXPECT_EQ(app.session(), nullptr);

  // Cancel arriving after the end (a click already on its way) finds no panel to leave up.
  shell.calls.clear();
  app.cancel_task();
  network::testing::run_main_loop_for(0.05);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(app.task_runner().task(), nullptr);
}

// The signed upload runs for real; its reply goes to the page as the saved event's data.
TEST(TervalaServiceTest, UploadingAPlacementSendsTheReplyToThePage) {
  service_testing::ServiceTestBed bed;
  bed.server.script("/api/placedworlds/", service_testing::body_reply(R"({"id":"pw9"})"));
  RecordingShell shell;
  Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
  const std::string map_path = bed.documents.file("current_map.map");
  util::testing::write_text_file(map_path, "MAP");

  app.upload_placed_world("My place", "a table", "1,0,0,0,0,0,0,1,0", map_path, "w1", "", "", "");
  const Call event{"evaluate_javascript",
                   {R"(qb.api.onAppEvent('placed_world_saved', {"id":"pw9"});)"}};
  ASSERT_TRUE(network::testing::run_main_loop_until([&] {
    return std::find(shell.calls.begin(), shell.calls.end(), event) != shell.calls.end();
  }));
  network::testing::run_main_loop_for(0.05);
  EXPECT_EQ(bed.count("/api/placedworlds/"), 1u);
  EXPECT_EQ(shell.calls.back(), (Call{"show_progress", {"false", "", "-2"}}));
}

// What an upload given up tells the page, whose form waits for that answer before it can be
// sent again.
const Call kNotSaved{"evaluate_javascript",
                     {"qb.api.onAppEvent('placed_world_saved', "
                      R"({"error":"The upload did not complete."});)"}};
const Call kNotKnown{"evaluate_javascript",
                     {"qb.api.onAppEvent('placed_world_saved', {\"unknown\":\"The app sent "
                      "the whole placement and has had no answer.\"});"}};
const Call kRefused{"evaluate_javascript",
                    {"qb.api.onAppEvent('placed_world_saved', "
                     R"({"error":"The service refused it."});)"}};

bool saw(const RecordingShell& shell, const Call& call) {
  return std::find(shell.calls.begin(), shell.calls.end(), call) != shell.calls.end();
}

bool panel_failed(const RecordingShell& shell) {
  return std::any_of(shell.calls.begin(), shell.calls.end(), [](const Call& call) {
    return call.operation == "show_progress" && call.args[2] == "-1";
  });
}

// An upload given up (the failure's OK, or Cancel while the service is slow) says "not saved"
// only when the service cannot hold the placement, and why: it refused it, or the whole form
// never went out. When the form went out and no reply came, the page hears that it is not
// known, and a reply that comes after Cancel still reaches it. A failed download's OK does not
// speak of a placement.
TEST(TervalaServiceTest, AnUploadGivenUpTellsThePageWhatIsKnownOfIt) {
  struct Case {
    const char* name;
    bool upload;
    network::testing::LoopbackServer::Reply reply;
    bool refused;  // the service is down: nothing reaches it
    bool cancel;   // Cancel while the reply is held, else OK on the failure
    const Call* told;
  };
  network::testing::LoopbackServer::Reply held = service_testing::body_reply(R"({"id":"pw9"})");
  held.held = true;
  const auto failure = service_testing::body_reply("down", 500);
  const std::vector<Case> cases = {
      {"upload, OK on the failure", true, failure, false, false, &kRefused},
      {"upload, OK on a lost connection", true, service_testing::dropped_reply(), false, false,
       &kNotKnown},
      {"upload, OK with the service down", true, failure, true, false, &kNotSaved},
      {"upload, Cancel while the service is slow", true, held, false, true, &kNotKnown},
      {"download, OK on the failure", false, failure, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_testing::ServiceTestBed bed;
    const std::string path = c.upload ? "/api/placedworlds/" : "/api/worlds/w1/";
    bed.server.script(path, c.reply);
    if (c.refused) {
      vision::global_config.set_string(
          kApiBaseUrlKey,
          "http://127.0.0.1:" + std::to_string(network::testing::unused_loopback_port()) + "/api");
    }
    ServiceApp on_bed(bed);
    RecordingShell& shell = on_bed.shell;
    Tervala& app = on_bed.app;
    if (c.upload) {
      const std::string map_path = bed.documents.file("current_map.map");
      util::testing::write_text_file(map_path, "MAP");
      app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1", "", "", "",
                              "key1");
    } else {
      ASSERT_TRUE(app.handle_uri_command(URICommand("world", "w1", "open")));
    }
    const std::shared_ptr<Task> task = app.task_runner().task();
    const std::function<bool()> whole_form_out = [&] {
      return std::static_pointer_cast<UploadPlacedWorldTask>(task)->may_be_stored();
    };
    ASSERT_TRUE(network::testing::run_main_loop_until(
        c.cancel ? whole_form_out : [&] { return panel_failed(shell); }));
    shell.calls.clear();

    if (c.cancel) {
      app.cancel_task();
    } else {
      app.dismiss_failure();
    }
    network::testing::run_main_loop_for(0.1);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), kNotSaved),
              c.told == &kNotSaved ? 1 : 0);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), kNotKnown),
              c.told == &kNotKnown ? 1 : 0);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), kRefused),
              c.told == &kRefused ? 1 : 0);
    ASSERT_FALSE(shell.calls.empty());
    EXPECT_EQ(shell.calls.back(), (Call{"show_progress", {"false", "", "-2"}}));
    EXPECT_EQ(bed.count(path), c.refused ? 0u : 1u);

    // The reply held while the user cancelled still tells the page the truth, and nothing
    // else: no panel comes back.
    shell.calls.clear();
    bed.server.release_stalls();
    const Call saved{"evaluate_javascript",
                     {R"(qb.api.onAppEvent('placed_world_saved', {"id":"pw9"});)"}};
    if (c.cancel) {
      ASSERT_TRUE(network::testing::run_main_loop_until([&] { return saw(shell, saved); }));
      network::testing::run_main_loop_for(0.05);
      EXPECT_EQ(shell.calls, Calls{saved});
    }

    // Given up once: a later OK or Cancel says nothing more.
    shell.calls.clear();
    app.dismiss_failure();
    app.cancel_task();
    network::testing::run_main_loop_for(0.05);
    EXPECT_FALSE(saw(shell, kNotSaved));
    EXPECT_FALSE(saw(shell, kNotKnown));
    EXPECT_FALSE(saw(shell, kRefused));
  }
}

// An upload given up by Cancel while the service held its reply, which then refuses it: what was
// "not known" is settled, the page hears it was not saved, and the placement no longer counts as
// possibly stored.
TEST(TervalaServiceTest, ALateRefusalOfAnUploadGivenUpSaysItWasNotStored) {
  service_testing::ServiceTestBed bed;
  network::testing::LoopbackServer::Reply held = service_testing::body_reply("down", 500);
  held.held = true;
  bed.server.script("/api/placedworlds/", held);
  ServiceApp on_bed(bed);
  RecordingShell& shell = on_bed.shell;
  Tervala& app = on_bed.app;
  int answers = 0;
  app.on_placement_answered = [&] { ++answers; };
  const auto [shot, map_path] = core_testing::hold_placement_of_w1(app, bed.documents.path());
  app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1", shot, "", "",
                          "key1");
  const std::shared_ptr<Task> task = app.task_runner().task();
  ASSERT_TRUE(network::testing::run_main_loop_until(
      [&] { return std::static_pointer_cast<UploadPlacedWorldTask>(task)->may_be_stored(); }));
  app.cancel_task();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return saw(shell, kNotKnown); }));
  EXPECT_TRUE(app.placement_may_be_stored());

  // The service has read the whole request; then it answers.
  ASSERT_TRUE(network::testing::run_main_loop_until(
      [&] { return bed.count("/api/placedworlds/") == 1; }));
  shell.calls.clear();
  bed.server.release_stalls();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return saw(shell, kRefused); }));
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(app.placement_pending());
  EXPECT_FALSE(app.placement_may_be_stored());
  EXPECT_FALSE(app.placement_answer_awaited());
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_EQ(bed.count("/api/placedworlds/"), 1u);
}

// "Throw away" while the service may hold the placement's upload: the page hears that it may be
// stored, the app goes on listening, and the outcome reaches the page as the thrown-away
// placement's, on the page shown or else on the next one loaded; never as the answer to the
// form of a placement pending then. Thrown away while the panel still waits (a link's
// question), the panel goes too.
TEST(TervalaServiceTest, AnUploadThrownAwayTellsThePageWhatBecameOfIt) {
  const auto stored = service_testing::body_reply(R"({"result":[{"id":"p7"}]})");
  const auto refused = service_testing::body_reply("down", 500);
  struct Case {
    const char* name;
    network::testing::LoopbackServer::Reply reply;
    bool cancel_first;  // the panel's Cancel, then "Throw away" on the page
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"Cancel, thrown away, stored", stored, true, R"({"result":[{"id":"p7"}]})"},
      {"thrown away under the panel, stored", stored, false, R"({"result":[{"id":"p7"}]})"},
      {"Cancel, thrown away, refused", refused, true, R"({"error":"The service refused it."})"},
      {"Cancel, thrown away, connection lost", service_testing::dropped_reply(), true,
       R"({"unknown":"The app sent the whole placement and has had no answer."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_testing::ServiceTestBed bed;
    network::testing::LoopbackServer::Reply held = c.reply;
    held.held = true;
    bed.server.script("/api/placedworlds/", held);
    ServiceApp on_bed(bed);
    RecordingShell& shell = on_bed.shell;
    Tervala& app = on_bed.app;
    const auto [shot, map_path] = core_testing::hold_placement_of_w1(app, bed.documents.path());
    EXPECT_FALSE(app.placement_may_be_stored());
    app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1", shot, "", "",
                            "key1");
    EXPECT_TRUE(app.placement_may_be_stored());
    ASSERT_TRUE(network::testing::run_main_loop_until(
        [&] { return app.awaits_reply_to_whole_upload(); }));
    if (c.cancel_first) app.cancel_task();
    EXPECT_TRUE(app.placement_may_be_stored());
    shell.calls.clear();
    app.handle_ui_command("discard_placed_world", "");
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_FALSE(app.placement_pending());
    EXPECT_TRUE(saw(shell, Call{"evaluate_javascript",
                                {R"(qb.api.onAppEvent('placement_discarded', )"
                                 R"({"answer_awaited":true,"stored":"maybe"});)"}}));
    // Under the panel (a link's question): the panel goes.
    const Call hidden{"show_progress", {"false", "", "-2"}};
    if (!c.cancel_first) {
      EXPECT_TRUE(network::testing::run_main_loop_until([&] { return saw(shell, hidden); }));
    }

    // Another placement is on the form when the reply comes: it stays pending.
    const std::string next = bed.documents.path() + "/temp/screenshot1_with_content.jpg";
    util::testing::write_text_file(next, "JPEG");
    app.offer_screenshots({next});
    app.hold_placement("w1", {next});
    EXPECT_FALSE(app.placement_may_be_stored());
    shell.calls.clear();
    // The held reply is let go once the service has the request.
    ASSERT_TRUE(network::testing::run_main_loop_until(
        [&] { return bed.count("/api/placedworlds/") == 1; }));
    bed.server.release_stalls();
    const Call told{"evaluate_javascript",
                    {std::string("qb.api.onAppEvent('thrown_away_placement_saved', ") +
                     c.outcome + ");"}};
    ASSERT_TRUE(network::testing::run_main_loop_until([&] { return saw(shell, told); }))
        << testing::PrintToString(shell.calls);
    network::testing::run_main_loop_for(0.05);
    // Told once, as the thrown-away placement's, and no panel comes back for it.
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), told), 1);
    for (const Call& call : shell.calls) {
      EXPECT_EQ(call.args[0].find("'placed_world_saved'"), std::string::npos) << call.args[0];
    }
    const auto last_panel = std::find_if(shell.calls.rbegin(), shell.calls.rend(),
                                         [](const Call& call) { return call.operation == "show_progress"; });
    if (last_panel != shell.calls.rend()) {
      EXPECT_EQ(*last_panel, hidden);
    }
    EXPECT_TRUE(app.placement_pending());
    EXPECT_TRUE(std::filesystem::exists(next));
    EXPECT_EQ(bed.count("/api/placedworlds/"), 1u);

    // Every page loaded gets it again (the one that showed it may have ended unread), until the
    // page says the user read it.
    for (int load = 0; load < 2; ++load) {
      shell.calls.clear();
      app.on_page_loaded();
      EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), told), 1);
    }
    app.handle_ui_command("thrown_away_outcome_read", "");
    shell.calls.clear();
    app.on_page_loaded();
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), told), 0);
  }
}

// Once an upload of a placement may have been stored, a later upload of it that never reaches
// the service cannot say it was not saved either; another placement's can.
TEST(TervalaServiceTest, AfterALostReplyAFailedSaveAgainStillSaysNotKnown) {
  service_testing::ServiceTestBed bed;
  bed.server.script("/api/placedworlds/", service_testing::dropped_reply());
  ServiceApp on_bed(bed);
  RecordingShell& shell = on_bed.shell;
  Tervala& app = on_bed.app;
  const std::string map_path = bed.documents.file("current_map.map");
  util::testing::write_text_file(map_path, "MAP");
  const auto save_and_give_up = [&](const std::string& key) {
    shell.calls.clear();
    app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1", "", "", "", key);
    EXPECT_TRUE(network::testing::run_main_loop_until([&] { return panel_failed(shell); }));
    app.dismiss_failure();
    network::testing::run_main_loop_for(0.05);
  };
  save_and_give_up("key1");
  EXPECT_TRUE(saw(shell, kNotKnown));

  vision::global_config.set_string(
      kApiBaseUrlKey,
      "http://127.0.0.1:" + std::to_string(network::testing::unused_loopback_port()) + "/api");
  save_and_give_up("key1");
  EXPECT_TRUE(saw(shell, kNotKnown));
  EXPECT_FALSE(saw(shell, kNotSaved));

  save_and_give_up("key2");
  EXPECT_TRUE(saw(shell, kNotSaved));
  EXPECT_EQ(bed.count("/api/placedworlds/"), 1u);
}

// A placement's screenshots stay on disk while it can still be saved (an upload that failed,
// was lost, or was answered without a stored placed world) and go once the service has stored
// it or the user has thrown it away on the page; nothing but the placement's own pictures goes,
// and the page may no longer name the ones gone.
TEST(TervalaServiceTest, APlacementsScreenshotsStayUntilItIsStoredOrThrownAway) {
  using Reply = network::testing::LoopbackServer::Reply;
  const Reply stored = service_testing::body_reply(R"({"result":[{"id":"p7","map_id":"m7"}]})");
  const Reply failed = service_testing::body_reply("down", 500);
  struct Case {
    const char* name;
    std::vector<Reply> uploads;  // one Save per reply, in order
    bool thrown_away;            // then "Throw away" on the page
    bool kept;
  };
  const std::vector<Case> cases = {
      {"stored", {stored}, false, false},
      {"failed, then stored by Save again", {failed, stored}, false, false},
      {"failed", {failed}, false, true},
      {"connection lost", {service_testing::dropped_reply()}, false, true},
      {"answered without a placed world",
       {service_testing::body_reply(R"({"result":[]})")},
       false,
       true},
      {"answered with a placed world without id",
       {service_testing::body_reply(R"({"result":[{"id":""}]})")},
       false,
       true},
      {"thrown away", {}, true, false},
      {"failed, then thrown away", {failed}, true, false},
  };
  const Call discarded{
      "evaluate_javascript",
      {R"(qb.api.onAppEvent('placement_discarded', {"answer_awaited":false,"stored":"no"});)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_testing::ServiceTestBed bed;
    bed.server.script_sequence("/api/placedworlds/", c.uploads);
    ServiceApp on_bed(bed);
    Tervala& app = on_bed.app;
    RecordingShell& shell = on_bed.shell;
    const std::string temp = bed.documents.path() + "/temp";
    const Strings shots = {temp + "/screenshot0.jpg", temp + "/screenshot0_with_content.jpg"};
    for (const std::string& path : shots) util::testing::write_text_file(path, "JPEG");
    // Another run's picture and the share picture are not the placement's.
    const Strings others = {temp + "/screenshot9.jpg", temp + "/share_screenshot.jpg"};
    for (const std::string& path : others) util::testing::write_text_file(path, "JPEG");
    const std::string map_path = bed.documents.file("current_map.map");
    util::testing::write_text_file(map_path, "MAP");
    // What the session does on Done: the page is shown the placement's pictures.
    app.offer_screenshots(shots);
    app.hold_placement("w1", shots);
    EXPECT_TRUE(app.placement_pending());

    for (std::size_t i = 0; i < c.uploads.size(); ++i) {
      app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1",
                              shots[0] + "|" + shots[1], "", "");
      const auto answered = [&] {
        return std::any_of(shell.calls.begin(), shell.calls.end(), [](const Call& call) {
          return (call.operation == "show_progress" && call.args[2] == "-1") ||
                 (call.operation == "evaluate_javascript" &&
                  call.args[0].find("placed_world_saved") != std::string::npos);
        });
      };
      ASSERT_TRUE(network::testing::run_main_loop_until(answered)) << i;
      network::testing::run_main_loop_for(0.05);
      shell.calls.clear();
    }
    EXPECT_EQ(bed.count("/api/placedworlds/"), c.uploads.size());
    if (c.thrown_away) app.handle_ui_command("discard_placed_world", "");

    for (const std::string& path : shots) {
      EXPECT_EQ(std::filesystem::exists(path), c.kept) << path;
      EXPECT_EQ(app.is_session_screenshot(path), c.kept) << path;
    }
    for (const std::string& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(app.placement_pending(), c.kept);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), discarded), c.thrown_away ? 1 : 0);

    // Thrown away once more (a second click on its way): nothing more happens.
    shell.calls.clear();
    if (!c.kept) app.discard_placement();
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), discarded), 0);
  }
}

}  // namespace
