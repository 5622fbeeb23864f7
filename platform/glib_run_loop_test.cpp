// test-labels: threads
#include "platform/glib_run_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/virtual_run_loop.h"

namespace platform {
namespace {

// A generous bound: passing tests end as soon as their condition holds, so only a failing one
// waits this long.
constexpr double kDeadlineSeconds = 20.0;

// Each test runs its own context, so nothing leaks into the default one the programs use.
class GlibRunLoopTest : public testing::Test {
 protected:
  // context_ is declared before loop_, so it exists when the loop is built; the destructor body
  // unrefs it before loop_ is destroyed, which leaves the loop's own reference holding it.
  GlibRunLoopTest() : context_(g_main_context_new()), loop_(context_) {}
  ~GlibRunLoopTest() override { g_main_context_unref(context_); }
  GMainContext* context_;
  GlibRunLoop loop_;
};

TEST_F(GlibRunLoopTest, RunsJobsInPostingOrderIncludingNestedPosts) {
  std::vector<int> order;
  loop_.post([&] {
    order.push_back(1);
    // The nested job is queued after 2 and 3, which were already waiting, so it runs last.
    loop_.post([&] { order.push_back(4); });
  });
  loop_.post([&] { order.push_back(2); });
  loop_.post([&] { order.push_back(3); });
  ASSERT_TRUE(loop_.run_until([&] { return order.size() == 4; }, kDeadlineSeconds));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(GlibRunLoopTest, JobsPostedFromOtherThreadsRunOnTheLoopThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr int kJobsEach = 500;
  const auto loop_thread = std::this_thread::get_id();
  // Indexed by poster, so the order of each thread's own jobs can be checked apart from how the
  // threads interleave.
  std::vector<std::vector<int>> seen(kThreads);  // touched only on the loop thread
  std::atomic<bool> wrong_thread{false};
  // A plain int, since it is only written by jobs and read by the condition, both on the loop
  // thread.
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kJobsEach; ++i) {
        loop_.post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // The loop runs while the posters are still posting; they are joined only afterwards.
  const bool finished =
      loop_.run_until([&] { return total == kThreads * kJobsEach; }, kDeadlineSeconds);
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(wrong_thread);
  for (const auto& jobs : seen) {
    ASSERT_EQ(jobs.size(), static_cast<size_t>(kJobsEach));
    // Order is kept within each poster; between posters any interleaving passes.
    for (int i = 0; i < kJobsEach; ++i) EXPECT_EQ(jobs[i], i);
  }
}

TEST_F(GlibRunLoopTest, RepeatingTimerCancelledInItsOwnTickStopsAfterIt) {
  int ticks = 0;
  TimerId id = 0;
  // id is set before the first tick, as ticks only run inside run_until.
  id = loop_.add_timer(0.002, true, [&] {
    if (++ticks == 3) loop_.cancel_timer(id);
  });
  ASSERT_TRUE(loop_.run_until([&] { return ticks == 3; }, kDeadlineSeconds));
  // The condition never holds, so this runs the whole 0.05 seconds, time for several more 2 ms
  // ticks if the cancel had not taken.
  EXPECT_FALSE(loop_.run_until([] { return false; }, 0.05));
  EXPECT_EQ(ticks, 3);
}

TEST_F(GlibRunLoopTest, ATimerAlwaysDueLeavesTheWindowAndThePostedJobsTheirTurns) {
  // A camera behind its pace: each frame's handling ends with the next frame already due, and
  // asks the window to paint, as a drawn frame does (the toolkit paints at
  // G_PRIORITY_HIGH_IDLE + 20).
  int paints = 0, frames = 0;
  std::function<void()> frame = [&] {
    ++frames;
    // 2 ms of work per frame, with the next frame already queued by the time it ends.
    g_usleep(2000);
    GSource* redraw = g_idle_source_new();
    // Priority 120 here is above the timers' 200, so each redraw runs before the next frame.
    g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        redraw,
        [](gpointer count) -> gboolean {
          ++*static_cast<int*>(count);
          return G_SOURCE_REMOVE;
        },
        &paints, nullptr);
    g_source_attach(redraw, context_);
    g_source_unref(redraw);
    // A zero-interval one-shot timer re-added each frame keeps a timer always due.
    loop_.add_timer(0, false, frame);
  };
  loop_.add_timer(0, false, frame);
  // The toolkit's own idle work, and a job posted meanwhile (a button pressed, a request's
  // turn), still run.
  bool idle_ran = false, posted_ran = false;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer ran) -> gboolean {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &idle_ran, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
  // The job is posted only after 20 ms, while frames are already queued back to back.
  loop_.add_timer(0.02, false, [&] { loop_.post([&] { posted_ran = true; }); });
  // However few frames a busy machine runs in a given time, the others get their turns.
  EXPECT_TRUE(loop_.run_until([&] { return idle_ran && posted_ran && frames > 5; },
                              kDeadlineSeconds));
  // The last frame's redraw may still be pending when the condition holds, hence the allowance of
  // one.
  EXPECT_GE(paints, frames - 1);
  EXPECT_TRUE(idle_ran);
  EXPECT_TRUE(posted_ran);
}

TEST_F(GlibRunLoopTest, ReportsFailuresAndKeepsRunning) {
  int after = 0;
  testing::internal::CaptureStderr();
  loop_.post([] { throw std::runtime_error("boom"); });
  loop_.post([&] { ++after; });
  // A repeating timer with an empty function is what produces the expected "run loop timer: "
  // report.
  const TimerId empty = loop_.add_timer(0.001, true, std::function<void()>());
  loop_.add_timer(0.02, false, [&] { ++after; });
  const bool finished = loop_.run_until([&] { return after == 2; }, kDeadlineSeconds);
  // Stops the empty timer, which otherwise keeps firing and reporting.
  loop_.cancel_timer(empty);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished);
  EXPECT_NE(err.find("run loop job: boom"), std::string::npos) << err;
  EXPECT_NE(err.find("run loop timer: "), std::string::npos) << err;
}

TEST_F(GlibRunLoopTest, RunUntilGivesUpAtTheTimeout) {
  const double start = loop_.now_seconds();
  EXPECT_FALSE(loop_.run_until([] { return false; }, 0.03));
  // run_until waits out its whole timeout before answering false.
  EXPECT_GE(loop_.now_seconds() - start, 0.03);
}

TEST(MainRunLoop, IsTheRealLoopUnlessATestInstallsAnother) {
  RunLoop& real = main_run_loop();
  EXPECT_NE(dynamic_cast<GlibRunLoop*>(&real), nullptr);
  VirtualRunLoop virtual_loop;
  set_main_run_loop(&virtual_loop);
  EXPECT_EQ(&main_run_loop(), &virtual_loop);
  // Passing null puts the real loop back.
  set_main_run_loop(nullptr);
  EXPECT_EQ(&main_run_loop(), &real);
}

TEST(VirtualRunLoopThreads, WaitsForAWorkerWhenGivenAnIdleGrace) {
  VirtualRunLoop loop;
  loop.set_idle_grace(kDeadlineSeconds);
  std::atomic<bool> ran{false};
  std::thread worker([&] { loop.post([&] { ran = true; }); });
  // The timeout is only 1.0 here; the idle grace is what lets the loop wait for the worker's post
  // instead of giving up.
  const bool finished = loop.run_until([&] { return ran.load(); }, 1.0);
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(loop.now_seconds(), 0.0);  // waiting for the worker does not move virtual time
}

}  // namespace
}  // namespace platform
