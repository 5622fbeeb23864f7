// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/mapping/testing/mapper_fixtures.h"

namespace slam {
namespace {

using std::chrono::seconds;
using testing::finishes_within;

std::shared_ptr<Map> ring_map(int keyframes, int points) {
  auto map = std::make_shared<Map>();
  testing::build_ring_map(*map, keyframes, points, 3, 11);
  return map;
}

KeyFrame keyframe_on_ring(double angle) {
  const TooN::Vector<3> centre =
      TooN::makeVector(3.1 * std::cos(angle), 0.6, 3.1 * std::sin(angle));
  return testing::make_keyframe(testing::look_at(centre, TooN::Zeros));
}

struct MapperThreadsTest : ::testing::Test {
  testing::ScopedGlobalConfig config_scope;
  void SetUp() override {
    // Keep every key frame: the loop below checks that each one arrives.
    vision::global_config.set_string("slam.mapper.min_num_keyframes", "1000");
  }
};

// Uses a snapshot the way the frame thread and the map writer do: every field and cache the
// readers use read, and a full copy.
std::size_t read_like_a_reader(const std::shared_ptr<Map>& snapshot, int frame) {
  std::size_t sum = 0;
  for (const MapPoint& p : snapshot->points) {
    sum += p.candidate_frame == frame ? 1 : 0;
    sum += p.normal ? 1 : 0;
  }
  for (KeyFrame& k : snapshot->keyframes) {
    sum += k.neighbours().size();
    sum += k.mean_depth() > 0 ? 1 : 0;
  }
  sum += snapshot->has_up_vector() ? 1 : 0;
  const Map saved(*snapshot);
  return sum + saved.points.size();
}

TEST_F(MapperThreadsTest, AFrameLoopReadsSnapshotsAndQueuesWorkWhileTheWorkerEditsItsCopy) {
  auto mapper = std::make_unique<Mapper>();
  mapper->set_map(ring_map(10, 300), false, true);
  const std::shared_ptr<Map> first = mapper->published_map();
  ASSERT_TRUE(first);
  const int first_revision = first->revision;

  constexpr int kFrames = 300;
  constexpr int kKeyFrameEvery = 20;
  const bool in_time = finishes_within(
      seconds(60),
      [&] {
        for (int frame = 1; frame <= kFrames; ++frame) {
          std::shared_ptr<Map> snapshot = mapper->published_map();
          read_like_a_reader(snapshot, frame);
          const MapPoint& p = snapshot->points[frame % snapshot->points.size()];
          mapper->request_point_statistics(p.id, 10, 20, 0, frame);
          if (frame % 50 == 0) mapper->request_point_normal(p.id, TooN::makeVector(0.0, 1.0, 0.0));
          if (frame % 70 == 0) mapper->request_point_removal(p.id);
          if (frame % kKeyFrameEvery == 0) {
            const KeyFrame k = keyframe_on_ring(0.05 * frame);
            mapper->add_keyframe(k, testing::measurements_in_view(*snapshot, k, 60), {}, false);
          }
        }
      },
      [&] { mapper->stop(); });
  ASSERT_TRUE(in_time);

  // Every queued key frame reaches a snapshot; the first snapshot never changed.
  const std::size_t expected = 10 + kFrames / kKeyFrameEvery;
  EXPECT_TRUE(testing::eventually(
      seconds(30), [&] { return mapper->published_map()->keyframes.size() == expected; }));
  EXPECT_EQ(first->keyframes.size(), 10u);
  EXPECT_EQ(first->revision, first_revision);
  EXPECT_TRUE(testing::check_invariants(*first));
  EXPECT_TRUE(testing::check_invariants(*mapper->published_map()));
  EXPECT_TRUE(finishes_within(
      seconds(30), [&] { mapper.reset(); }, [] {}));
}

TEST_F(MapperThreadsTest, StartStopAndDestroyCyclesEndPromptlyOnAnyThread) {
  const std::shared_ptr<Map> source = ring_map(4, 40);
  const bool in_time = finishes_within(
      seconds(120),
      [&] {
        for (int i = 0; i < 500; ++i) {
          auto* mapper = new Mapper;
          mapper->set_map(std::make_shared<Map>(*source), false, true);
          if (i % 2 == 0) {
            const KeyFrame k = keyframe_on_ring(0.1 * i);
            mapper->add_keyframe(k, testing::measurements_in_view(*source, k, 20), {}, false);
          }
          if (i % 5 == 0) mapper->published_map();
          if (i % 3 == 0) {
            // Retired as the frame analyzer does: stopped here, destroyed on a disposal thread.
            mapper->stop();
            std::thread disposal([mapper] { delete mapper; });
            disposal.join();
          } else {
            delete mapper;
          }
        }
      },
      [] {});
  EXPECT_TRUE(in_time);
}

TEST_F(MapperThreadsTest, StopWhileTheWorkerWaitsEndsItAtOnce) {
  auto mapper = std::make_unique<Mapper>();
  mapper->set_map(ring_map(4, 40), false, true);
  // Give the worker time to run out of work and wait on the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(finishes_within(
      seconds(10),
      [&] {
        mapper->stop();
        mapper->join();
      },
      [] {}));
  EXPECT_FALSE(mapper->impl().running.load());
  // A stopped mapper is not started again.
  mapper->start();
  EXPECT_FALSE(mapper->impl().running.load());
  EXPECT_TRUE(finishes_within(
      seconds(10), [&] { mapper.reset(); }, [] {}));
}

// A key-frame step on a large map takes seconds; a mapper retired in the middle of one must
// end within the stop's own time, whichever stage the step is in: each stage below holds the
// worker until the stop reaches it (or for 20 s, far past the deadline, when it never does).
TEST_F(MapperThreadsTest, StopThenDestroyEndsAKeyFrameStepInAnyOfItsStages) {
  enum Stage { kPointSearch, kPointCreation, kNormals, kAdjustment };
  for (Stage stage : {kPointSearch, kPointCreation, kNormals, kAdjustment}) {
    SCOPED_TRACE(stage);
    vision::global_config.set_string("slam.mapper.force_local_ba_after_new_keyframe", "1");
    auto mapper = std::make_unique<Mapper>();
    std::atomic<bool> entered{false};
    Mapper::Impl& impl = mapper->impl();
    // One slow item of many, or a stage that runs until it sees the stop.
    const auto slow_item = [&] {
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto hold = [&](const std::atomic<bool>* stop) {
      entered = true;
      const auto until = std::chrono::steady_clock::now() + seconds(20);
      while (std::chrono::steady_clock::now() < until && !(stop && stop->load())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const MapperHooks real = impl.hooks;
    if (stage == kPointSearch) {
      impl.hooks.find_point = [&](Map&, KeyFrame&, MapPoint&, const TooN::Vector<2>&) {
        slow_item();  // for each of thousands of points
        return std::optional<Measurement>();
      };
    } else if (stage == kPointCreation) {
      impl.hooks.find_point = real.find_point;
      impl.hooks.create_points = [&](const PointCreationParameters&, Map&, KeyFrame&, int, int,
                                     bool, std::vector<OccupancyGrid>*,
                                     const std::atomic<bool>* stop) { hold(stop); };
    } else if (stage == kNormals) {
      impl.hooks.normal_votes = [&](Map&, const std::vector<int>&,
                                    std::vector<std::pair<TooN::Vector<3>, double>>&,
                                    const std::atomic<bool>* stop) { hold(stop); };
    } else {
      impl.hooks.bundle_adjust = [&](Mapper::Impl& m, int, int, bool, bool) {
        hold(&m.stopped);
        return 0;
      };
    }
    mapper->set_map(ring_map(6, stage == kPointSearch ? 4000 : 300), false, true);
    const std::shared_ptr<Map> snapshot = mapper->published_map();
    const KeyFrame k = keyframe_on_ring(0.3);
    mapper->add_keyframe(k, testing::measurements_in_view(*snapshot, k, 60), {}, false);
    ASSERT_TRUE(testing::eventually(seconds(30), [&] { return entered.load(); }));
    EXPECT_TRUE(finishes_within(
        seconds(2),
        [&] {
          mapper->stop();
          mapper.reset();
        },
        [] {}));
  }
}

TEST_F(MapperThreadsTest, AFailingStepIsReportedAndTheMapperStaysStoppable) {
  auto mapper = std::make_unique<Mapper>();
  mapper->impl().hooks.bundle_adjust = [](Mapper::Impl&, int, int, bool, bool) -> int {
    throw std::runtime_error("adjustment failed");
  };
  ::testing::internal::CaptureStderr();
  mapper->set_map(ring_map(6, 60), false, true);
  // The key frame schedules a local adjustment, which the worker runs next.
  const KeyFrame k = keyframe_on_ring(0.3);
  mapper->add_keyframe(k, testing::measurements_in_view(*mapper->published_map(), k, 30), {},
                       false);
  const bool ended = testing::eventually(seconds(30), [&] { return !mapper->impl().running; });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  EXPECT_NE(errors.find("MapperProcessQueue: adjustment failed"), std::string::npos) << errors;
  EXPECT_TRUE(mapper->published_map());
  EXPECT_TRUE(finishes_within(
      seconds(10), [&] { mapper.reset(); }, [] {}));
}

}  // namespace
}  // namespace slam
