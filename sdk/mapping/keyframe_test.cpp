/*
 * Tests KeyFrame on its own and inside a small map: construction outside any map, and, with three
 * key frames looking at the origin from x = 0, 2 and -2, how adding, removing and clearing
 * measurements keep measurements, point observations and covisibility counts in step, when
 * try_remove refuses, the order and invalidation of neighbours, the per-revision mean-depth cache,
 * index rewriting and the score. Several cases end by checking the whole map's invariants.
 */
#include "sdk/mapping/keyframe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/vision/key_frame_template.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

using testing::check_invariants;
using testing::look_at;
using testing::make_keyframe;
using testing::measure;

// Key frames A, B, C looking at the origin from three sides and points near it.
struct ThreeViews : ::testing::Test {
  Map map;
  int a = -1, b = -1, c = -1;

  void SetUp() override {
    a = map.add_keyframe(make_keyframe(look_at(TooN::makeVector(0.0, 0.0, -3.0), TooN::Zeros)));
    b = map.add_keyframe(make_keyframe(look_at(TooN::makeVector(2.0, 0.0, -3.0), TooN::Zeros)));
    c = map.add_keyframe(make_keyframe(look_at(TooN::makeVector(-2.0, 0.0, -3.0), TooN::Zeros)));
  }
  // Points lie near the origin at y = 0.1; distinct x keeps them apart.
  int add_point(double x = 0) { return map.add_point(MapPoint(TooN::makeVector(x, 0.1, 0.0))); }
  KeyFrame& kf(int id) { return map.keyframe_by_id(id); }
  const std::map<int, int>& covisibility(int id) { return kf(id).covisibility; }
};

TEST(KeyFrameTest, StartsOutsideAnyMapWithATemplateOfTheSmallestLevel) {
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->allocate_levels(64, 48);
  const TooN::Vector<3> gravity = TooN::makeVector(0.0, 9.81, 0.0);
  // fixed, gravity and time 12.5 are given so each can be read back unchanged.
  const KeyFrame k(TooN::SE3<double>(), testing::test_camera(), pyramid, true, gravity, 12.5);
  EXPECT_EQ(k.id, -1);
  EXPECT_EQ(k.index, 2047);
  EXPECT_EQ(k.map, nullptr);
  EXPECT_EQ(k.point_creation_stamp, -1);
  EXPECT_EQ(k.bundle_adjustment_stamp, -1);
  EXPECT_TRUE(k.fixed);
  EXPECT_FALSE(k.is_virtual);
  EXPECT_EQ(k.score(), 0);
  EXPECT_EQ(k.time, 12.5);
  EXPECT_EQ(k.gravity_acceleration, gravity);
  ASSERT_TRUE(k.relocalization_template);
  // Level 4 is 4 x 3, and the template halves it once more.
  EXPECT_EQ(k.relocalization_template->width(), 2);
  EXPECT_EQ(k.relocalization_template->height(), 1);

  // A copy shares the pyramid and template pointers instead of building new ones.
  const KeyFrame copy = k;
  EXPECT_EQ(copy.pyramid, k.pyramid);
  EXPECT_EQ(copy.relocalization_template, k.relocalization_template);
}

TEST_F(ThreeViews, AddingAMeasurementCountsThePointWithEveryOtherObserver) {
  const int p = add_point();
  measure(map, b, p);
  measure(map, c, p);
  // b and c share p, so each counts the other once before a joins.
  EXPECT_EQ(covisibility(b), (std::map<int, int>{{c, 1}}));
  const int j = measure(map, a, p);
  // a had no measurements, so p takes position 0.
  EXPECT_EQ(j, 0);
  EXPECT_EQ(covisibility(a), (std::map<int, int>{{b, 1}, {c, 1}}));
  EXPECT_EQ(covisibility(b), (std::map<int, int>{{a, 1}, {c, 1}}));
  EXPECT_EQ(covisibility(c), (std::map<int, int>{{a, 1}, {b, 1}}));
  EXPECT_EQ(kf(a).measurements[0].keyframe_index(), kf(a).index);
  EXPECT_TRUE(check_invariants(map));

  // As an outlier it goes again, and counts that reach 0 go with it.
  kf(a).measurements[0].set_outlier();
  kf(a).remove_outlier_measurements();
  // Removing a's only measurement drops its counts with b and c to 0, so those entries go on every
  // side, while b and c still share p.
  EXPECT_TRUE(covisibility(a).empty());
  EXPECT_EQ(covisibility(b), (std::map<int, int>{{c, 1}}));
  EXPECT_TRUE(kf(a).measurements.empty());
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeViews, RefusesMeasurementsOfMissingPointsAndASecondOfOnePoint) {
  const int gone = add_point(0.2);
  measure(map, b, gone);
  map.point_by_id(gone)->mark_deleted();
  map.remove_bad_points();
  // Removing the bad point also took b's measurement of it, which is why b's first measurement of
  // p below gets position 0.
  ASSERT_EQ(map.point_by_id(gone), nullptr);
  const int p = add_point();

  EXPECT_EQ(measure(map, a, p), 0);
  EXPECT_EQ(measure(map, b, p), 0);
  EXPECT_EQ(measure(map, a, p), -1);  // a second measurement of p in a
  EXPECT_EQ(measure(map, a, gone), -1);
  SIFT::DetectedCorner corner;
  EXPECT_EQ(kf(a).add_measurement(Measurement(corner, 5000)), -1);  // never issued
  EXPECT_EQ(kf(a).measurements.size(), 1u);
  // Only the two accepted measurements reached p: one from a, one from b.
  EXPECT_EQ(map.point_by_id(p)->observations.size(), 2u);
  EXPECT_EQ(covisibility(a), (std::map<int, int>{{b, 1}}));
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeViews, RemovingOutliersKeepsTheRestLinked) {
  std::vector<int> points;
  for (int i = 0; i < 5; ++i) {
    points.push_back(add_point(0.1 * i));
    measure(map, a, points.back());
    measure(map, b, points.back());
  }
  kf(a).measurements[0].set_outlier();
  kf(a).measurements[3].set_outlier();
  kf(a).measurements[4].set_outlier();
  // Outliers at 0, 3 and 4; a keeps two points and its count with b falls from 5 to 2.
  kf(a).remove_outlier_measurements();
  std::vector<int> left;
  kf(a).point_ids(left);
  // Each hole takes the last measurement: 4, then 3, then 2 move into position 0.
  EXPECT_EQ(left, (std::vector<int>{points[2], points[1]}));
  EXPECT_EQ(covisibility(a), (std::map<int, int>{{b, 2}}));
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeViews, ClearingMeasurementsUnlinksTheKeyframeFromBothSides) {
  for (int i = 0; i < 3; ++i) {
    const int p = add_point(0.1 * i);
    measure(map, a, p);
    measure(map, b, p);
    if (i == 0) measure(map, c, p);
  }
  ASSERT_EQ(covisibility(a), (std::map<int, int>{{b, 3}, {c, 1}}));
  // Filling the cache first shows that clearing invalidates it instead of leaving a stale list.
  kf(a).neighbours();
  kf(a).clear_measurements();
  EXPECT_TRUE(kf(a).measurements.empty());
  EXPECT_TRUE(covisibility(a).empty());
  EXPECT_TRUE(kf(a).neighbours().empty());
  // The count from the point c also measures stays between b and c; only entries with a go.
  EXPECT_EQ(covisibility(b), (std::map<int, int>{{c, 1}}));
  // The points stay, measured in b (and c) only.
  for (const MapPoint& p : map.points) EXPECT_FALSE(p.observed_in(kf(a).index));
  EXPECT_TRUE(check_invariants(map));  // the key frame stays, unlinked
}

TEST_F(ThreeViews, TryRemoveKeepsFixedKeyframesAndOnesAnotherDependsOn) {
  const int p = add_point();
  measure(map, a, p);
  measure(map, b, p);
  // b shares points only with a: removing a would leave it isolated.
  EXPECT_FALSE(kf(a).try_remove());
  EXPECT_EQ(map.keyframes.size(), 3u);
  EXPECT_EQ(covisibility(a), (std::map<int, int>{{b, 1}}));

  const int q = add_point(0.3);
  measure(map, b, q);
  measure(map, c, q);
  kf(b).fixed = true;
  EXPECT_FALSE(kf(b).try_remove());
  EXPECT_TRUE(kf(a).try_remove());  // b still shares q with c
  EXPECT_EQ(map.keyframes.size(), 2u);
  // keyframe_index maps ids to positions; -1 marks the removed id.
  EXPECT_EQ(map.keyframe_index[a], -1);
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeViews, NeighboursListCovisibleKeyframesByCountLargestFirst) {
  for (int i = 0; i < 3; ++i) {
    const int p = add_point(0.1 * i);
    measure(map, a, p);
    measure(map, c, p);
  }
  const int p = add_point(0.5);
  measure(map, a, p);
  measure(map, b, p);
  // c shares three points with a and b one, so c comes first.
  EXPECT_EQ(kf(a).neighbours(), (std::vector<std::pair<int, int>>{{c, 3}, {b, 1}}));
  EXPECT_TRUE(kf(a).neighbours_valid());
  for (int i = 0; i < 3; ++i) {
    const int q = add_point(0.6 + 0.1 * i);
    measure(map, a, q);
    measure(map, b, q);
  }
  // Each new shared point changes a's counts, which clears the cached list until neighbours()
  // rebuilds it with b now at 4.
  EXPECT_FALSE(kf(a).neighbours_valid());
  EXPECT_EQ(kf(a).neighbours(), (std::vector<std::pair<int, int>>{{b, 4}, {c, 3}}));
}

TEST_F(ThreeViews, MeanDepthIsCachedPerRevisionAndZeroWithoutMeasurements) {
  EXPECT_EQ(kf(a).mean_depth(), 0.0);                                       // not NaN
  const int p = map.add_point(MapPoint(TooN::makeVector(0.0, 0.0, 1.0)));   // depth 4 from a
  const int q = map.add_point(MapPoint(TooN::makeVector(0.0, 0.0, -1.0)));  // depth 2
  // Raising the revision makes the zero cached above stale, so the next call recomputes.
  map.revision += 1;
  measure(map, a, p);
  measure(map, a, q);
  EXPECT_DOUBLE_EQ(kf(a).mean_depth(), 3.0);
  map.point_by_id(p)->position[2] = 3.0;  // depth 6
  // Moving the point alone leaves the revision as it was, so the cached 3 comes back though the
  // mean is now 4.
  EXPECT_DOUBLE_EQ(kf(a).mean_depth(), 3.0);
  map.revision += 1;
  // (6 + 2) / 2 once the revision changes.
  EXPECT_DOUBLE_EQ(kf(a).mean_depth(), 4.0);
}

TEST_F(ThreeViews, SetIndexRewritesMeasurementsAndObservationsOnlyWhenAsked) {
  const int p = add_point();
  measure(map, a, p);
  kf(a).set_index(kf(a).index, false);
  KeyFrame& k = kf(c);
  measure(map, c, p);
  k.set_index(2, true);  // unchanged position: nothing to rewrite, still consistent
  EXPECT_TRUE(check_invariants(map));
  k.set_index(7, false);
  EXPECT_EQ(k.index, 7);
  EXPECT_EQ(k.measurements[0].keyframe_index(), 2);
  // The stored index is now 7, so rewriting sets each measurement to 2 and asks the point to
  // replace 7 with 2.
  k.set_index(2, true);
  EXPECT_EQ(k.measurements[0].keyframe_index(), 2);
  EXPECT_TRUE(map.point_by_id(p)->observed_in(2));
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeViews, ScoreSumsTheViewScoresOfLiveInlierMeasurements) {
  // Centres of all three key frames, built the same way cull_pass builds them.
  std::vector<TooN::Vector<3, float>> centres;
  for (const KeyFrame& k : map.keyframes) {
    const TooN::Vector<3> c = k.camera_centre();
    centres.push_back(TooN::makeVector(float(c[0]), float(c[1]), float(c[2])));
  }
  for (int i = 0; i < 4; ++i) {
    const int p = add_point(0.1 * i);
    measure(map, a, p);
    measure(map, b, p);
  }
  kf(a).measurements[1].set_outlier();
  map.point_by_id(kf(a).measurements[2].map_point_id)->deleted = true;
  // Measurement 1 is an outlier and measurement 2's point is marked deleted, so only measurements
  // 0 and 3 add to the score.
  kf(a).update_score(centres);
  EXPECT_FLOAT_EQ(kf(a).score(), 2.0f);  // two points seen twice, 1 each
  kf(c).update_score(centres);
  // c measures nothing, so its sum stays 0.
  EXPECT_EQ(kf(c).score(), 0.0f);
}

}  // namespace
}  // namespace slam
