/*
 * Tests VirtualRunLoop, a loop whose clock moves only when a test advances it: queued jobs run in
 * posting order, and timers fire at their due times on that virtual clock. run_until stops either
 * when its predicate holds or at a deadline counted from the current time. A repeating timer can
 * cancel itself from inside its own tick. A throwing job or tick is written to standard error and
 * the loop goes on. A zero or negative interval is clamped, so a repeating timer cannot starve the
 * loop.
 */
#include "platform/testing/virtual_run_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(VirtualRunLoop, RunsJobsInPostingOrderAndJobsPostedByJobsAfterThem) {
  VirtualRunLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("a");
    loop.post([&] { order.push_back("c"); });
  });
  loop.post([&] { order.push_back("b"); });
  loop.run_pending();
  // "c" comes after "b" because a job posted from a running job is queued behind the jobs already
  // waiting.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  // run_pending runs the queued jobs without moving the clock.
  EXPECT_EQ(loop.now_seconds(), 0.0);
}

TEST(VirtualRunLoop, FiresTimersInDueOrderOnVirtualTime) {
  VirtualRunLoop loop;
  std::vector<std::pair<std::string, double>> ticks;
  loop.add_timer(0.25, true, [&] { ticks.emplace_back("repeat", loop.now_seconds()); });
  loop.add_timer(0.6, false, [&] { ticks.emplace_back("once", loop.now_seconds()); });
  loop.advance(1.0);
  const std::vector<std::pair<std::string, double>> expected = {
      {"repeat", 0.25}, {"repeat", 0.5}, {"once", 0.6}, {"repeat", 0.75}, {"repeat", 1.0}};
  // A 0.25 s period fires four times in 1.0 s, the last one exactly at 1.0, so a due time equal to
  // the end of the advance still fires; the one-shot at 0.6 falls between 0.5 and 0.75.
  EXPECT_EQ(ticks, expected);
  EXPECT_EQ(loop.now_seconds(), 1.0);
  EXPECT_EQ(loop.active_timers(), 1u);  // the one-shot timer is gone
}

TEST(VirtualRunLoop, RunUntilStopsWhenDoneOrAtTheDeadline) {
  VirtualRunLoop loop;
  int ticks = 0;
  loop.add_timer(1.0, true, [&] { ++ticks; });
  EXPECT_TRUE(loop.run_until([&] { return ticks == 3; }, 10.0));
  // The ticks come at 1, 2 and 3, and the loop stops right after the third.
  EXPECT_EQ(loop.now_seconds(), 3.0);
  // The deadline is relative to now: from 3.0 the loop may run until 5.5, which leaves room for
  // ticks at 4 and 5.
  EXPECT_FALSE(loop.run_until([&] { return ticks == 100; }, 2.5));
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(loop.now_seconds(), 5.5);
  // Nothing scheduled and no end to the wait: it returns instead of hanging.
  VirtualRunLoop idle;
  EXPECT_FALSE(idle.run_until([] { return false; }, std::numeric_limits<double>::infinity()));
}

TEST(VirtualRunLoop, TimerCancelledInsideItsOwnTickStopsAfterIt) {
  VirtualRunLoop loop;
  int ticks = 0;
  TimerId id = 0;
  // The tick owns state that dies with the timer; touching it after the cancel must stay valid.
  auto state = std::make_shared<int>(0);
  // id is captured by reference, so the tick sees the value assigned after add_timer returns.
  // state is captured by copy, and after the reset below that copy is its only owner.
  id = loop.add_timer(0.1, true, [&, state] {
    ++ticks;
    if (ticks == 3) loop.cancel_timer(id);
    ++*state;
  });
  state.reset();
  loop.advance(5.0);
  // The ticks fire at 0.1, 0.2 and 0.3; the cancel in the third stops all later ones.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(loop.active_timers(), 0u);
  loop.cancel_timer(id);     // finished ids are ignored
  loop.cancel_timer(12345);  // and unknown ones
  // Ids are never 0, so 0 can stand for no timer.
  EXPECT_NE(id, 0u);
}

TEST(VirtualRunLoop, ReportsFailingJobsAndTicksAndKeepsRunning) {
  VirtualRunLoop loop;
  std::vector<std::string> order;
  testing::internal::CaptureStderr();
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { order.push_back("after"); });
  // Calling an empty std::function throws std::bad_function_call, at 1.0 and again at 2.0.
  loop.add_timer(1.0, true, std::function<void()>());  // an empty tick throws each time
  loop.add_timer(1.5, false, [&] { order.push_back("timer"); });
  loop.advance(2.0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(order, (std::vector<std::string>{"after", "timer"}));
  EXPECT_NE(err.find("run loop job: boom"), std::string::npos) << err;
  EXPECT_NE(err.find("run loop timer: "), std::string::npos) << err;
}

TEST(VirtualRunLoop, ClampsIntervalsSoARepeatingTimerCannotStarveTheLoop) {
  VirtualRunLoop loop;
  int ticks = 0;
  loop.add_timer(0.0, true, [&] { ++ticks; });
  loop.add_timer(-1.0, false, [&] { ticks += 1000; });  // due at once
  loop.advance(0.0105);
  // The -1.0 one-shot fires once, adding 1000. Ten ticks within 0.0105 s put the clamped interval
  // between about 0.00096 s and 0.00105 s.
  EXPECT_EQ(ticks, 1000 + 10);
}

}  // namespace
}  // namespace platform
