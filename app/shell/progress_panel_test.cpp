/*
 * Checks the panel's layout numbers, then drives it through a real core with a hand-run task. The
 * core's progress calls reach the panel through PanelShell, and the virtual run loop is flushed
 * before each look at the view.
 */
#include "app/core/testing/service_test_bed.h"
#include "app/shell/progress_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/task.h"
#include "app/core/tervala.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/run_loop.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using shell::ProgressPanel;
using shell::QbProgressView;

// The window controller's part that the panel needs: the core's progress calls land in it.
class PanelShell : public platform::RecordingShell {
 public:
  // Covers a 320 by 480 root, the frame the layout test's numbers assume.
  ProgressPanel panel{{0, 0, 320, 480}};
  // Records the call as the base shell does and also hands it to the panel.
  void show_progress(bool visible, const std::string& message, double value) override {
    RecordingShell::show_progress(visible, message, value);
    panel.show_progress(visible, message, value);
  }
};

// start and restart only count, so every progress or failure report comes from the test itself.
class ManualTask : public Task {
 public:
  int starts = 0;
  int restarts = 0;
  bool cancelled = false;
  void start() override { ++starts; }
  void restart() override {
    Task::restart();
    ++restarts;
  }
  void cancel() override {
    cancelled = true;
    Task::cancel();
  }
};

class ProgressPanelTest : public ::testing::Test {
 protected:
  // The virtual loop becomes the main run loop and the service is pointed at a closed port, both
  // before the core is made, so the core starts with them in place.
  ProgressPanelTest() {
    service_testing::point_service_at_closed_port();
    platform::set_main_run_loop(&loop);
    core = std::make_unique<Tervala>(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    shell.panel.set_core(core.get());
  }
  // The core goes before the run loop is unset, since it was made with the loop set.
  ~ProgressPanelTest() override {
    core.reset();
    platform::set_main_run_loop(nullptr);
  }
  // Pending loop work runs first, so any progress call the core posts reaches the panel; the test
  // fails if no panel has been made.
  QbProgressView& view() {
    loop.run_pending();
    EXPECT_NE(shell.panel.view(), nullptr);
    return *shell.panel.view();
  }

  platform::VirtualRunLoop loop;
  util::testing::TempDirectory documents;
  PanelShell shell;
  std::unique_ptr<Tervala> core;
};

TEST(QbProgressViewTest, LaysOutBoxTitleBarAndButtonsForTheFrame) {
  QbProgressView view({0, 0, 320, 480});
  EXPECT_EQ(view.box().y, 170);  // (480 - 140) / 2
  EXPECT_EQ(view.box().w, 300);
  EXPECT_EQ(view.title(), "DOWNLOADING");
  EXPECT_EQ(view.bar_frame().w, 280);
  EXPECT_EQ(view.cancel_button().frame.x, 88);  // (320 - 20 - 124) / 2
  EXPECT_EQ(view.retry_button().frame.x, 16);
  EXPECT_EQ(view.ok_button().frame.x, 160);  // 320 - 20 - 124 - 16
  EXPECT_TRUE(view.cancel_button().hidden && view.ok_button().hidden && view.retry_button().hidden);
  // An odd frame rounds down to the same box top and Cancel position as 320 by 480.
  QbProgressView odd({0, 0, 321, 481});
  EXPECT_EQ(odd.box().y, 170);
  EXPECT_EQ(odd.cancel_button().frame.x, 88);
}

// Without a delegate, Retry returns before clearing the failure, so the failed look stays.
TEST(QbProgressViewTest, ButtonsWithoutDelegateDoNothing) {
  QbProgressView view({0, 0, 320, 480});
  view.on_failure("x");
  view.on_retry_click();
  view.on_ok_click();
  view.on_cancel_click();
  EXPECT_TRUE(view.has_failed());
  EXPECT_TRUE(view.cancel_button().hidden);
}

TEST_F(ProgressPanelTest, FollowsTheTasksProgressAndKeepsTheBarForMinusTwo) {
  auto task = std::make_shared<ManualTask>();
  core->start_task(task);
  task->progress("Downloading world", 0.25);
  QbProgressView& panel = view();
  EXPECT_TRUE(shell.panel.visible());
  EXPECT_TRUE(panel.in_window());
  EXPECT_EQ(panel.alpha(), 1);
  EXPECT_EQ(panel.frame().h, 480);
  EXPECT_EQ(panel.title(), "DOWNLOADING WORLD");
  EXPECT_FLOAT_EQ(panel.progress(), 0.25f);
  EXPECT_FALSE(panel.cancel_button().hidden);
  EXPECT_TRUE(panel.ok_button().hidden && panel.retry_button().hidden);

  // -2.0 is kKeepBar: the title changes and the bar keeps 0.25.
  task->progress("Downloading map", -2.0);
  EXPECT_EQ(view().title(), "DOWNLOADING MAP");
  EXPECT_FLOAT_EQ(view().progress(), 0.25f);
  // The same panel object is updated, not replaced.
  EXPECT_EQ(&view(), &panel);
}

TEST_F(ProgressPanelTest, FailureShowsOkRetryAndIgnoresProgressUntilRetry) {
  auto task = std::make_shared<ManualTask>();
  core->start_task(task);
  task->progress("Downloading", 0.5);
  task->fail("Download failed", "no network", false);
  QbProgressView& panel = view();
  // The core joins the failure's two texts as "Download failed: no network", shown in upper case.
  EXPECT_EQ(panel.title(), "DOWNLOAD FAILED: NO NETWORK");
  EXPECT_EQ(panel.progress(), 0);
  EXPECT_TRUE(panel.has_failed());
  EXPECT_FALSE(panel.ok_button().hidden);
  EXPECT_FALSE(panel.retry_button().hidden);
  EXPECT_TRUE(panel.cancel_button().hidden);

  // While failed, the bar ignores progress.
  task->progress("Downloading", 0.75);
  EXPECT_EQ(view().progress(), 0);

  // Retry reaches the task's restart through the panel and the core, and makes the bar take
  // progress again.
  panel.on_retry_click();
  EXPECT_EQ(task->restarts, 1);
  EXPECT_FALSE(panel.has_failed());
  EXPECT_FALSE(panel.cancel_button().hidden);
  EXPECT_TRUE(panel.ok_button().hidden);
  task->progress("Downloading", 0.75);
  EXPECT_FLOAT_EQ(view().progress(), 0.75f);
}

TEST_F(ProgressPanelTest, OkHidesThePanelThroughTheCore) {
  auto task = std::make_shared<ManualTask>();
  core->start_task(task);
  task->fail("Download failed", "no network", false);
  QbProgressView& panel = view();
  // OK asks the core to dismiss the failure, and the core hides the panel through the shell.
  panel.on_ok_click();
  loop.run_pending();
  EXPECT_FALSE(shell.panel.visible());
  EXPECT_FALSE(panel.in_window());
  // The object stays until the next showing replaces it.
  EXPECT_EQ(shell.panel.view(), &panel);
  // The next showing makes a new, unfailed view.
  core->show_progress("Again", 0.1);
  EXPECT_NE(&view(), &panel);
  EXPECT_FALSE(view().has_failed());
}

TEST_F(ProgressPanelTest, CancelCancelsTheTaskAndHidesThePanel) {
  auto task = std::make_shared<ManualTask>();
  core->start_task(task);
  task->progress("Downloading", 0.5);
  // Cancel reaches the task's cancel, and the core hides the panel.
  view().on_cancel_click();
  loop.run_pending();
  EXPECT_TRUE(task->cancelled);
  EXPECT_FALSE(shell.panel.visible());
  EXPECT_FALSE(view().in_window());
}

TEST_F(ProgressPanelTest, AFirstShowingAsFailureShowsOkRetry) {
  // Called on the panel directly: a panel first shown as a failure starts with Retry and without
  // Cancel.
  shell.panel.show_progress(true, "Upload failed: timeout", QbProgressView::kFailure);
  EXPECT_EQ(shell.panel.view()->title(), "UPLOAD FAILED: TIMEOUT");
  EXPECT_FALSE(shell.panel.view()->retry_button().hidden);
  EXPECT_TRUE(shell.panel.view()->cancel_button().hidden);
}

TEST_F(ProgressPanelTest, ButtonsDoNothingWithoutCore) {
  auto task = std::make_shared<ManualTask>();
  core->start_task(task);
  task->fail("Download failed", "x", false);
  shell.panel.set_core(nullptr);
  // The view is the panel's own, so Retry still clears its failure and shows Cancel; only the
  // calls to the core are dropped.
  view().on_retry_click();
  view().on_cancel_click();
  EXPECT_EQ(task->restarts, 0);
  EXPECT_FALSE(task->cancelled);
}

TEST(ProgressPanelStandaloneTest, OutOfRangeValuesKeepTheBarAFraction) {
  ProgressPanel panel({0, 0, 320, 480});
  // 1.7 clamps to 1 and -0.5 to 0.
  panel.show_progress(true, "a", 1.7);
  EXPECT_EQ(panel.view()->progress(), 1.0f);
  panel.show_progress(true, "a", -0.5);
  EXPECT_EQ(panel.view()->progress(), 0.0f);
  // Hiding with kKeepBar applies the value before removal, so the bar keeps its 0.
  panel.show_progress(false, "", -2.0);
  EXPECT_FALSE(panel.visible());
  EXPECT_EQ(panel.view()->progress(), 0.0f);
}

}  // namespace
