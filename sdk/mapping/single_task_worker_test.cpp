// test-labels: threads
#include "sdk/mapping/single_task_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace slam {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(10);

// A gate that jobs wait at until the test opens it, with a count of jobs that reached it.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, kDeadline, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_arrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

// Polls until a result arrives or the deadline passes.
template <class Result>
bool wait_result(SingleTaskWorker<Result>& worker, Result& out) {
  const auto end = steady_clock::now() + kDeadline;
  while (steady_clock::now() < end) {
    if (worker.try_get_result(out)) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

TEST(SingleTaskWorkerTest, ReportsAResultOnlyOnceTheJobFinished) {
  SingleTaskWorker<int> worker;
  EXPECT_TRUE(worker.running());
  Gate gate;
  int out = 0;
  worker.post([&] {
    gate.wait();
    return 7;
  });
  ASSERT_TRUE(gate.wait_arrivals(1));
  EXPECT_FALSE(worker.has_result());
  EXPECT_FALSE(worker.try_get_result(out));
  gate.open();
  const auto end = steady_clock::now() + kDeadline;
  while (!worker.has_result() && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(worker.has_result());  // looking takes nothing
  ASSERT_TRUE(worker.try_get_result(out));
  EXPECT_EQ(out, 7);
  EXPECT_FALSE(worker.has_result());
  EXPECT_FALSE(worker.try_get_result(out));  // taken
  worker.stop();
  EXPECT_FALSE(worker.running());
}

TEST(SingleTaskWorkerTest, APostReplacesTheJobStillWaiting) {
  SingleTaskWorker<int> worker;
  Gate gate;
  std::atomic<int> ran{0};
  worker.post([&] {
    gate.wait();
    return 1;
  });
  ASSERT_TRUE(gate.wait_arrivals(1));
  worker.post([&] {
    ran += 10;
    return 2;
  });
  worker.post([&] {
    ran += 100;
    return 3;
  });
  gate.open();
  int out = 0;
  ASSERT_TRUE(wait_result(worker, out));
  if (out == 1) {
    ASSERT_TRUE(wait_result(worker, out));  // the blocked job's own result
  }
  EXPECT_EQ(out, 3);
  EXPECT_EQ(ran.load(), 100);
}

TEST(SingleTaskWorkerTest, ACancelledJobIsNeverDeliveredEvenAfterANewPost) {
  SingleTaskWorker<int> worker;
  Gate first, second;
  worker.post([&] {
    first.wait();
    return 1;
  });
  ASSERT_TRUE(first.wait_arrivals(1));
  worker.cancel();
  worker.post([&] {
    second.wait();
    return 2;
  });
  first.open();  // the cancelled job ends after the new post
  ASSERT_TRUE(second.wait_arrivals(1));
  int out = 0;
  EXPECT_FALSE(worker.try_get_result(out));
  second.open();
  ASSERT_TRUE(wait_result(worker, out));
  EXPECT_EQ(out, 2);
}

TEST(SingleTaskWorkerTest, CancelDropsTheStoredResultAndTheWaitingJob) {
  SingleTaskWorker<int> worker;
  int out = 0;
  worker.post([] { return 5; });
  ASSERT_TRUE(wait_result(worker, out));
  worker.post([] { return 6; });
  // Whether the job ran or still waits, nothing of it may come out after the cancel.
  worker.cancel();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(worker.try_get_result(out));
}

TEST(SingleTaskWorkerTest, AFailingJobIsReportedAndLeavesTheEmptyResult) {
  SingleTaskWorker<int> worker;
  worker.post([]() -> int { throw std::runtime_error("no pose"); });
  int out = 9;
  ASSERT_TRUE(wait_result(worker, out));
  EXPECT_EQ(out, 0);
}

// The owner of a worker whose job holds the last reference to it: releasing the job on the
// worker thread destroys the worker there, which must let its thread go instead of joining
// itself.
struct Owner {
  SingleTaskWorker<int> worker;
  std::atomic<bool>* destroyed;
  explicit Owner(std::atomic<bool>* flag) : destroyed(flag) {}
  ~Owner() { *destroyed = true; }
};

TEST(SingleTaskWorkerTest, ReleasingTheLastOwnerFromAJobDoesNotJoinItself) {
  std::atomic<bool> destroyed{false};
  Gate gate;
  auto owner = std::make_shared<Owner>(&destroyed);
  owner->worker.post([keep = owner, &gate] {
    gate.wait();
    return 1;
  });
  ASSERT_TRUE(gate.wait_arrivals(1));
  owner.reset();  // the job now holds the only reference
  gate.open();
  const auto end = steady_clock::now() + kDeadline;
  while (!destroyed && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(destroyed);
}

// An owner that keeps its hold until the worker is idle is the one that destroys it: the
// running job has ended and let go of what it held, and no waiting job is left.
TEST(SingleTaskWorkerTest, WaitUntilIdleOutlastsTheRunningJobAndItsCaptures) {
  SingleTaskWorker<int> worker;
  Gate gate;
  auto held = std::make_shared<int>(7);
  worker.post([held, &gate] {
    gate.wait();
    return 1;
  });
  ASSERT_TRUE(gate.wait_arrivals(1));
  worker.post([held] { return 2; });  // waits behind the running one
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    worker.wait_until_idle();
    idle = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(idle);
  gate.open();
  const auto end = steady_clock::now() + kDeadline;
  while (!idle && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(idle);
  if (!idle) worker.stop();  // ends the wait, so the waiter can be joined
  waiter.join();
  EXPECT_EQ(held.use_count(), 1);
  int result = 0;
  EXPECT_TRUE(worker.try_get_result(result));
  EXPECT_EQ(result, 2);
}

}  // namespace
}  // namespace slam
