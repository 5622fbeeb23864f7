// test-labels: threads
#include "sdk/engine/destructor_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace slam {
namespace {

using namespace std::chrono_literals;

// Records where and how often each object is destroyed; a gated object blocks its
// destructor until the gate opens, standing in for a mapper joining its threads.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> destroyed;
  std::vector<std::thread::id> threads;
  bool gate_open = true;
  bool gated_started = false;

  bool wait_until_gated_destruction_starts() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return gated_started; });
  }

  void open_gate() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      gate_open = true;
    }
    changed.notify_all();
  }

  bool wait_for_count(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return destroyed.size() >= n; });
  }
};

struct Disposable {
  Disposable(std::shared_ptr<Record> record, int id, bool gated = false)
      : record(std::move(record)), id(id), gated(gated) {}
  ~Disposable() {
    std::unique_lock<std::mutex> lock(record->mutex);
    if (gated) {
      record->gated_started = true;
      record->changed.notify_all();
      record->changed.wait_for(lock, 10s, [&] { return record->gate_open; });
    }
    record->destroyed.push_back(id);
    record->threads.push_back(std::this_thread::get_id());
    record->changed.notify_all();
  }
  std::shared_ptr<Record> record;
  int id;
  bool gated;
};

// Queues an object whose destructor blocks until the record's gate opens and starts its
// disposal; true once the destructor is running.
bool start_blocked_disposal(DestructorQueue& queue, const std::shared_ptr<Record>& record, int id) {
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->gate_open = false;
  }
  queue.push(new Disposable(record, id, true));
  queue.destroy_pending();
  return record->wait_until_gated_destruction_starts();
}

TEST(DestructorQueueTest, DestroysEachObjectOnceInOrderOffTheCallersThread) {
  auto record = std::make_shared<Record>();
  DestructorQueue queue;
  queue.push(new Disposable(record, 1));
  queue.push(static_cast<Disposable*>(nullptr));
  queue.push(new Disposable(record, 2));
  queue.destroy_pending();
  queue.destroy_pending();  // a second request finds the batch gone
  ASSERT_TRUE(record->wait_for_count(2));
  std::this_thread::sleep_for(50ms);  // give a wrong second destruction time to show
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->destroyed, (std::vector<int>{1, 2}));
  for (std::thread::id id : record->threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(queue.pending_count(), 0u);
}

TEST(DestructorQueueTest, PushDoesNotWaitForADestructionInProgress) {
  auto record = std::make_shared<Record>();
  DestructorQueue queue;
  ASSERT_TRUE(start_blocked_disposal(queue, record, 1));
  auto pushed = std::async(std::launch::async, [&] { queue.push(new Disposable(record, 2)); });
  EXPECT_EQ(pushed.wait_for(5s), std::future_status::ready);
  record->open_gate();
  pushed.wait();
  ASSERT_TRUE(record->wait_for_count(1));
  queue.destroy_pending();
  ASSERT_TRUE(record->wait_for_count(2));
}

// No disposal thread outlives its queue: the queue's end waits for the destruction under way.
TEST(DestructorQueueTest, TheQueuesEndWaitsForItsDisposalThread) {
  auto record = std::make_shared<Record>();
  auto queue = std::make_unique<DestructorQueue>();
  ASSERT_TRUE(start_blocked_disposal(*queue, record, 1));
  auto ended = std::async(std::launch::async, [&] { queue.reset(); });
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  record->open_gate();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->destroyed, (std::vector<int>{1}));
}

TEST(DestructorQueueTest, AfterShutdownTheCallerDestroys) {
  auto record = std::make_shared<Record>();
  DestructorQueue queue;
  queue.push(new Disposable(record, 1));
  queue.shutdown();  // what is still queued goes here
  queue.push(new Disposable(record, 2));
  queue.destroy_pending();
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->destroyed, (std::vector<int>{1, 2}));
  EXPECT_EQ(record->threads,
            (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

TEST(DestructorQueueTest, DestroysWhatIsStillQueuedWithTheQueue) {
  auto record = std::make_shared<Record>();
  {
    DestructorQueue queue;
    queue.push(new Disposable(record, 7));
  }
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->destroyed, (std::vector<int>{7}));
}

}  // namespace
}  // namespace slam
