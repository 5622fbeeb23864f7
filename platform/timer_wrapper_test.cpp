#include "platform/timer_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/virtual_run_loop.h"

namespace platform {
namespace {

// Wrappers tick on the main run loop, here a virtual one.
class TimerWrapperTest : public testing::Test {
 protected:
  TimerWrapperTest() { set_main_run_loop(&loop_); }
  ~TimerWrapperTest() override { set_main_run_loop(nullptr); }
  VirtualRunLoop loop_;
};

TEST_F(TimerWrapperTest, TicksEveryTenthOfASecondUntilDestroyed) {
  std::unique_ptr<TimerWrapper> slot;
  std::vector<double> ticks;
  timer_wrapper_create(slot, [&] { ticks.push_back(loop_.now_seconds()); });
  ASSERT_TRUE(slot);
  loop_.advance(0.35);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(ticks.front(), 0.1, 1e-9);
  timer_wrapper_destroy(slot);
  EXPECT_FALSE(slot);
  loop_.advance(1.0);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(loop_.active_timers(), 0u);
  timer_wrapper_destroy(slot);  // an empty slot is left alone
}

TEST_F(TimerWrapperTest, DestroyingItselfInsideATickEndsTheTicking) {
  std::unique_ptr<TimerWrapper> slot;
  int ticks = 0;
  // The callback owns state of its own, as the loading poll does; it must live through the
  // rest of the tick even though the wrapper holding it is gone.
  auto poll_state = std::make_shared<std::string>("loading");
  timer_wrapper_create(slot, [&, poll_state] {
    ++ticks;
    if (ticks == 2) {
      timer_wrapper_destroy(slot);
      *poll_state = "done";
    }
  });
  std::weak_ptr<std::string> watched = poll_state;
  poll_state.reset();
  loop_.advance(2.0);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(slot);
  EXPECT_TRUE(watched.expired());  // the callback and its captures are released
}

TEST_F(TimerWrapperTest, ReplacingAFullSlotStopsTheOldWrapper) {
  std::unique_ptr<TimerWrapper> slot;
  int old_ticks = 0;
  int new_ticks = 0;
  timer_wrapper_create(slot, [&] { ++old_ticks; });
  loop_.advance(0.15);
  timer_wrapper_create(slot, [&] { ++new_ticks; });
  loop_.advance(0.5);
  EXPECT_EQ(old_ticks, 1);
  EXPECT_EQ(new_ticks, 5);
  EXPECT_EQ(loop_.active_timers(), 1u);
  timer_wrapper_destroy(slot);
}

TEST_F(TimerWrapperTest, AnEmptyFunctionIsReportedOnEveryTickWithoutStoppingTheLoop) {
  std::unique_ptr<TimerWrapper> slot;
  int other = 0;
  testing::internal::CaptureStderr();
  timer_wrapper_create(slot, std::function<void()>());
  loop_.add_timer(0.25, false, [&] { ++other; });
  loop_.advance(0.3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(other, 1);
  EXPECT_TRUE(slot->running());
  EXPECT_NE(err.find("run loop timer: bad_function_call"), std::string::npos) << err;
  timer_wrapper_destroy(slot);
}

}  // namespace
}  // namespace platform
