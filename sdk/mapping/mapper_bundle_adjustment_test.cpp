// test-labels: threads
#include "sdk/mapping/mapper_bundle_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

namespace slam {
namespace {

// RMS distance in level-0 pixels between measurements that are not outliers and their
// points' projections.
double rms_reprojection_error(const Map& map) {
  double sum = 0;
  int count = 0;
  for (const KeyFrame& k : map.keyframes) {
    for (const Measurement& m : k.measurements) {
      if (m.is_outlier()) continue;
      const MapPoint* point = map.point_by_id(m.map_point_id);
      const TooN::Vector<2> pixel = k.camera.project(k.pose * point->position);
      const double scale = std::ldexp(1.0, m.level());
      const TooN::Vector<2> measured =
          TooN::makeVector(m.x * scale + (scale - 1) / 2, m.y * scale + (scale - 1) / 2);
      sum += TooN::norm_sq(pixel - measured);
      ++count;
    }
  }
  return std::sqrt(sum / count);
}

double centre_error(const KeyFrame& k, const TooN::SE3<double>& truth) {
  return TooN::norm(k.camera_centre() -
                    (-(truth.get_rotation().inverse() * truth.get_translation())));
}

// A ring of key frames around a cube of points, measured exactly, then moved off the truth:
// key frames 0 and 3 are fixed, the others and the points are perturbed.
class BundleAdjustmentRun : public ::testing::Test {
 protected:
  void SetUp() override { build(12, false); }

  // With far_keyframe a key frame ten times farther out, inserted mid-vector, sees every
  // point: with at most four measurements a point its are the least informative.
  void build(int ring, bool far_keyframe) {
    map = Map();
    truth.clear();
    std::vector<int> ring_ids;
    for (int i = 0; i < ring; ++i) {
      if (far_keyframe && i == ring / 2) {
        far_id = map.add_keyframe(testing::make_keyframe(
            testing::look_at(TooN::makeVector(30.0, 5.0, 0.0), TooN::Zeros)));
      }
      const double a = 2 * M_PI * i / ring;
      const TooN::Vector<3> centre = TooN::makeVector(3 * std::cos(a), 0.5, 3 * std::sin(a));
      ring_ids.push_back(
          map.add_keyframe(testing::make_keyframe(testing::look_at(centre, TooN::Zeros))));
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-0.5, 0.5);
    for (int i = 0; i < 50 * ring; ++i) {
      const int id =
          map.add_point(MapPoint(TooN::makeVector(unit(random), unit(random), unit(random))));
      for (int v = 0; v < 4; ++v) testing::measure(map, ring_ids[(i + v) % ring], id);
      if (far_keyframe) testing::measure(map, far_id, id);
    }
    // Two fixed key frames hold the scale too.
    map.keyframes[0].fixed = true;
    map.keyframes[3].fixed = true;
    for (const KeyFrame& k : map.keyframes) {
      truth.push_back(k.pose);
      unadjusted.insert(k.id);
    }
    std::normal_distribution<double> noise(0, 1);
    for (KeyFrame& k : map.keyframes) {
      if (k.fixed) continue;
      TooN::Vector<6> u;
      for (int j = 0; j < 3; ++j) u[j] = 0.004 * noise(random);
      for (int j = 3; j < 6; ++j) u[j] = 0.002 * noise(random);
      k.pose = TooN::SE3<double>::exp(u) * k.pose;
    }
    for (MapPoint& p : map.points) {
      for (int j = 0; j < 3; ++j) p.position[j] += 0.004 * noise(random);
    }
  }

  BundleAdjustmentContext context() {
    BundleAdjustmentContext c(map, pending, unadjusted, random);
    c.last_tracker_frame = 77;
    c.solver_settings = bundleadjuster::testing::shipped_settings();
    return c;
  }

  Map map;
  std::vector<TooN::SE3<double>> truth;  // by key-frame id
  int far_id = -1;
  std::atomic<bool> pending{false};
  std::set<int> unadjusted;
  boost::random::mt11213b random{5489u};
};

TEST_F(BundleAdjustmentRun, WindowSizesThatMeanAllAdjustEveryKeyFrame) {
  for (int window : {-1, 0, 12, 40}) {
    build(12, false);
    BundleAdjustmentContext c = context();
    const double before = rms_reprojection_error(map);
    const TooN::SE3<double> fixed_pose = map.keyframes[0].pose;
    const int revision = map.revision;
    map.has_unadjusted_keyframes = true;
    ASSERT_GT(before, 1.0);
    EXPECT_EQ(run_bundle_adjustment<6>(c, window, 3, false, false), 0) << window;
    EXPECT_LT(rms_reprojection_error(map), 0.01) << window;
    EXPECT_EQ(map.keyframes[0].pose.ln(), fixed_pose.ln());
    for (const KeyFrame& k : map.keyframes) {
      EXPECT_EQ(k.bundle_adjustment_stamp, 77) << window;
      EXPECT_LT(centre_error(k, truth[k.id]), 1e-3) << window << " " << k.id;
    }
    EXPECT_TRUE(unadjusted.empty());
    EXPECT_EQ(map.revision, revision + 1);
    EXPECT_FALSE(map.has_unadjusted_keyframes);
    EXPECT_TRUE(testing::check_invariants(map));
  }
}

TEST_F(BundleAdjustmentRun, LocalWindowMovesOnlyItsKeyFrames) {
  BundleAdjustmentContext c = context();
  std::vector<TooN::SE3<double>> start;
  for (const KeyFrame& k : map.keyframes) start.push_back(k.pose);
  const double before = rms_reprojection_error(map);
  const int result = run_bundle_adjustment<6>(c, 4, 2, false, false);
  ASSERT_TRUE(result == 0 || result == 2) << result;
  EXPECT_LT(rms_reprojection_error(map), before);
  int moved = 0;
  for (const KeyFrame& k : map.keyframes) {
    EXPECT_EQ(k.bundle_adjustment_stamp, -1);  // neither random centre nor all
    if (!(k.pose.ln() == start[k.index].ln())) {
      ++moved;
      EXPECT_EQ(unadjusted.count(k.id), 0u);
    }
  }
  // The window around the last key frame, at most four; fixed ones do not move.
  EXPECT_GE(moved, 1);
  EXPECT_LE(moved, 4);
  EXPECT_TRUE(testing::check_invariants(map));
}

TEST_F(BundleAdjustmentRun, ContinuousPlanarModeNeverMovesKeyFrameZero) {
  map.keyframes[0].fixed = false;
  map.keyframes[1].fixed = true;
  const TooN::SE3<double> first = map.keyframes[0].pose;
  BundleAdjustmentContext c = context();
  c.mode = 2;
  EXPECT_EQ(run_bundle_adjustment<6>(c, -1, 0, false, false), 0);
  EXPECT_EQ(map.keyframes[0].pose.ln(), first.ln());
  EXPECT_EQ(unadjusted.count(0), 0u);
  for (const Measurement& m : map.keyframes[0].measurements) EXPECT_FALSE(m.is_outlier());
}

TEST_F(BundleAdjustmentRun, DroppedKeyFrameMidVectorLeavesEveryOtherOneUpdated) {
  for (int mode : {0, 3}) {
    build(12, true);
    const std::size_t keyframes = map.keyframes.size();
    BundleAdjustmentContext c = context();
    c.mode = mode;
    c.measurement_culling_threshold = 4;
    const int result = run_bundle_adjustment<6>(c, -1, 0, false, false);
    ASSERT_TRUE(result == 0 || result == 2) << result;
    // Mode 3 keeps a dropped key frame; otherwise it is removed and the last one takes its
    // place in the vector.
    EXPECT_EQ(map.keyframes.size(), mode == 3 ? keyframes : keyframes - 1) << mode;
    EXPECT_EQ(map.keyframe_index[far_id] < 0, mode != 3) << mode;
    for (const KeyFrame& k : map.keyframes) {
      if (k.id == far_id) continue;
      EXPECT_LT(centre_error(k, truth[k.id]), 1e-3) << "mode " << mode << " key frame " << k.id;
    }
    EXPECT_TRUE(testing::check_invariants(map));
  }
}

TEST_F(BundleAdjustmentRun, PendingKeyFrameAbortsAnAbortableRun) {
  const Map start = map;
  std::atomic<bool> done{false};
  // Queues "key frames" for as long as the run lasts.
  std::thread queue([&] {
    while (!done.load()) {
      pending.store(true);
      std::this_thread::yield();
    }
  });
  BundleAdjustmentContext c = context();
  // The run clears the flag as it starts, and on a loaded machine the queueing thread may not
  // get to set it again before a short run ends: try until one run sees it (each from the
  // same start).
  int aborted = 0;
  double after_abort = 0;
  for (int attempt = 0; attempt < 200 && aborted == 0; ++attempt) {
    map = start;
    aborted = run_bundle_adjustment<6>(c, -1, 0, true, false);
    after_abort = rms_reprojection_error(map);
  }
  const int plain = run_bundle_adjustment<6>(c, -1, 0, false, false);
  done.store(true);
  queue.join();
  EXPECT_NE(aborted, 0);
  if (aborted == 1) {
    EXPECT_EQ(after_abort, rms_reprojection_error(start));
  }
  EXPECT_EQ(plain, 0);
  EXPECT_LT(rms_reprojection_error(map), 0.01);
}

// A run that new key frames may not end (the forced ones) still ends for a mapper that stops:
// with the stop already set it makes no step and leaves the map as it was.
TEST_F(BundleAdjustmentRun, AStoppedMapperEndsEvenARunKeyFramesMayNotEnd) {
  const double before = rms_reprojection_error(map);
  const std::atomic<bool> stop{true};
  BundleAdjustmentContext c = context();
  c.stop = &stop;
  EXPECT_EQ(run_bundle_adjustment<6>(c, -1, 0, false, false), 1);
  EXPECT_EQ(rms_reprojection_error(map), before);
  c.stop = nullptr;
  EXPECT_EQ(run_bundle_adjustment<6>(c, -1, 0, false, false), 0);
}

TEST(BundleAdjustmentWindowTest, WindowAndFixedKeyFramesFollowCovisibility) {
  Map map;
  testing::build_ring_map(map, 10, 400, 3, 5);
  boost::random::mt11213b random(5489u);
  std::set<int> window;
  select_ba_window(map.keyframes[5], 1, window, random);
  EXPECT_EQ(window, std::set<int>{5});
  window.clear();
  select_ba_window(map.keyframes[5], 4, window, random);
  EXPECT_EQ(window.size(), 4u);
  EXPECT_EQ(window.count(5), 1u);
  for (int id : window) EXPECT_LE(std::abs(id - 5), 4);
  const std::set<int> points = window_point_ids(map, window);
  const std::set<int> fixed = select_fixed_keyframes(map, points, window, 2);
  EXPECT_EQ(fixed.size(), 2u);
  for (int id : fixed) EXPECT_EQ(window.count(id), 0u);
  // A key frame without neighbours leaves the window as it was.
  map.add_keyframe(
      testing::make_keyframe(testing::look_at(TooN::makeVector(0.0, 9.0, 0.0), TooN::Zeros)));
  std::set<int> untouched = {1, 2};
  select_ba_window(map.keyframes.back(), 3, untouched, random);
  EXPECT_EQ(untouched, (std::set<int>{1, 2}));
}

}  // namespace
}  // namespace slam
