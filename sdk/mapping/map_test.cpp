/*
 * Tests Map as the owner of points and key frames. It covers id assignment and its limits, copies
 * that must behave as independent snapshots, and key-frame removal that moves the last key frame
 * into the hole. It also covers clean-up of deleted and weakly seen points, point merges and
 * covisibility counts, nearest-view queries, statistics, memory estimates, the up vector, planes
 * and rescaling. Most tests build maps with the testing helpers and end with check_invariants; the
 * last test damages a valid map one way at a time to show the checker names each broken link.
 */
#include "sdk/mapping/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {
namespace {

using testing::build_ring_map;
using testing::check_invariants;
using testing::look_at;
using testing::make_keyframe;
using testing::measure;

// This is the distance the nearest-view queries report when they find nothing.
constexpr double kLargest = std::numeric_limits<double>::max();

// Poses map world to camera, so the camera centre is -R^T t.
TooN::Vector<3> centre_of(const TooN::SE3<double>& pose) {
  return -(pose.get_rotation().inverse() * pose.get_translation());
}

TooN::SE3<double> looking_at_origin_from(double x, double y, double z) {
  return look_at(TooN::makeVector(x, y, z), TooN::Zeros);
}

TEST(MapTest, MapsTakeConsecutiveIdsAndCopiesKeepIdAndRevision) {
  Map first;
  Map second;
  EXPECT_EQ(second.id, first.id + 1);
  // A newly constructed map starts at revision 1. Each construction draws the next map id, while
  // copying and assignment carry the source's id and revision and draw none.
  EXPECT_EQ(first.revision, 1);
  second.revision = 7;
  const Map copy(second);
  EXPECT_EQ(copy.id, second.id);
  EXPECT_EQ(copy.revision, 7);
  Map third;
  EXPECT_EQ(third.id, second.id + 1);  // copying took no id
  third = first;
  EXPECT_EQ(third.id, first.id);
}

TEST(MapTest, ACopyIsAnIndependentSnapshotSharingOnlyRelocaliserAndImages) {
  Map source;
  build_ring_map(source, 12, 300, 3, 7);
  // The pyramid and relocaliser are shared between copies rather than duplicated, so the copy must
  // point at the same objects.
  source.keyframes[0].pyramid = std::make_shared<SIFT::Pyramid>();
  source.has_unadjusted_keyframes = true;
  source.tracker_uses_up_vector = true;
  // The removal leaves a hole in the id table and a pose in the removed queue, so the copy has
  // both to carry.
  source.remove_keyframe(source.keyframes[5]);
  ASSERT_TRUE(check_invariants(source));
  // This untouched snapshot is what the source is compared against after the copy is edited.
  const Map before(source);

  Map copy(source);
  ASSERT_TRUE(check_invariants(copy));
  EXPECT_EQ(copy.relocalizer, source.relocalizer);
  EXPECT_EQ(copy.keyframes[0].pyramid, source.keyframes[0].pyramid);
  EXPECT_TRUE(copy.has_unadjusted_keyframes);
  EXPECT_TRUE(copy.tracker_uses_up_vector);
  EXPECT_EQ(copy.removed_keyframe_poses.size(), 1u);

  // Edit the copy through every path that follows back-pointers.
  copy.points[0].position += TooN::makeVector(1.0, 0.0, 0.0);
  copy.points[1].mark_deleted();
  copy.keyframes[2].try_remove();
  copy.remove_bad_points();
  copy.merge_points(copy.points[3], copy.points[4]);
  copy.remove_bad_points();
  copy.add_keyframe(make_keyframe(looking_at_origin_from(0, 5, 0)));
  copy.rescale(3);
  // Both maps must still pass the checks. A copied point or key frame whose map pointer still
  // named the source would edit the source, and the comparisons below would then fail.
  ASSERT_TRUE(check_invariants(copy));
  ASSERT_TRUE(check_invariants(source));

  ASSERT_EQ(source.points.size(), before.points.size());
  ASSERT_EQ(source.keyframes.size(), before.keyframes.size());
  for (std::size_t i = 0; i < source.points.size(); ++i) {
    EXPECT_EQ(source.points[i].position, before.points[i].position);
    EXPECT_EQ(source.points[i].deleted, before.points[i].deleted);
    EXPECT_EQ(source.points[i].observations.size(), before.points[i].observations.size());
  }
  for (std::size_t i = 0; i < source.keyframes.size(); ++i) {
    EXPECT_EQ(source.keyframes[i].covisibility, before.keyframes[i].covisibility);
    EXPECT_EQ(source.keyframes[i].measurements.size(), before.keyframes[i].measurements.size());
    EXPECT_EQ(source.keyframes[i].pose.get_translation(),
              before.keyframes[i].pose.get_translation());
  }
  // Equal id tables show that the copy's removals, merges and additions never reached the source.
  EXPECT_EQ(source.point_index, before.point_index);
  EXPECT_EQ(source.keyframe_index, before.keyframe_index);
}

TEST(MapTest, CopyAndAssignmentCarryEveryField) {
  Map source;
  build_ring_map(source, 5, 40, 2, 13);
  source.revision = 9;
  source.plane_revision = 8;
  source.has_unadjusted_keyframes = true;
  source.tracker_uses_up_vector = true;
  source.relocalizer_uses_up_vector = true;
  source.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                   TooN::makeVector(1.0, 0.0, 0.0), 0.2, true);
  // There is one entry per point, all empty except index 3, so a copy that dropped or reordered
  // normals would differ.
  source.point_normals.assign(source.points.size(), std::nullopt);
  source.point_normals[3] = TooN::makeVector(0.0, 1.0, 0.0);
  source.remove_keyframe(source.keyframes[1]);

  // The assignment must replace the target's own points and key frames entirely, leaving both maps
  // field for field equal to the source.
  Map assigned;  // not empty before the assignment
  build_ring_map(assigned, 3, 10, 2, 14);
  assigned = source;
  const Map copied(source);
  for (const Map* m : {&copied, static_cast<const Map*>(&assigned)}) {
    EXPECT_EQ(m->id, source.id);
    EXPECT_EQ(m->revision, 9);
    EXPECT_EQ(m->plane_revision, 8);
    EXPECT_TRUE(m->has_unadjusted_keyframes);
    EXPECT_TRUE(m->tracker_uses_up_vector);
    EXPECT_TRUE(m->relocalizer_uses_up_vector);
    EXPECT_EQ(m->relocalizer, source.relocalizer);
    ASSERT_EQ(m->planes.size(), 1u);
    EXPECT_EQ(m->planes[0].assigned_points, source.planes[0].assigned_points);
    EXPECT_EQ(m->saved_main_plane_pose.get_translation(),
              source.saved_main_plane_pose.get_translation());
    EXPECT_EQ(m->saved_main_plane_pose.get_rotation().get_matrix(),
              source.saved_main_plane_pose.get_rotation().get_matrix());
    EXPECT_EQ(m->point_normals, source.point_normals);
    EXPECT_EQ(m->point_index, source.point_index);
    EXPECT_EQ(m->keyframe_index, source.keyframe_index);
    ASSERT_EQ(m->removed_keyframe_poses.size(), 1u);
    EXPECT_EQ(m->removed_keyframe_poses[0].get_translation(),
              source.removed_keyframe_poses[0].get_translation());
    EXPECT_EQ(m->points.size(), source.points.size());
    EXPECT_EQ(m->keyframes.size(), source.keyframes.size());
    EXPECT_TRUE(check_invariants(*m));
  }
}

TEST(MapTest, AssignmentRecomputesTheUpVectorButSelfAssignmentKeepsItsCache) {
  Map map;
  map.add_keyframe(make_keyframe(looking_at_origin_from(0, 1, -3)));
  const TooN::Vector<3> up = map.up_vector();
  // Tilt gravity without a revision change: the cache hides it.
  map.keyframes[0].gravity_acceleration = TooN::makeVector(9.81, 0.0, 0.0);
  // Self-assignment must leave the cached up vector in place, so the tilted gravity stays hidden.
  Map& self = map;
  map = self;
  EXPECT_EQ(map.up_vector(), up);
  const Map copy(map);
  Map assigned;
  assigned = map;
  // A copy and an assignment compute afresh from the tilted gravity: the result changes yet stays
  // a unit vector.
  for (Map* m : {const_cast<Map*>(&copy), &assigned}) {
    EXPECT_NE(m->up_vector(), up);
    EXPECT_NEAR(TooN::norm(m->up_vector()), 1, 1e-12);
  }
}

TEST(MapTest, RemovedIdsAreNeverReused) {
  Map map;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros)), i);
  map.point_by_id(2)->mark_deleted();
  map.remove_deleted_points();
  // Erased ids are not handed out again; the table keeps a -1 slot for them.
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros)), 5);
  EXPECT_EQ(map.point_index.size(), 6u);
  EXPECT_EQ(map.point_index[2], -1);

  for (int i = 0; i < 3; ++i) map.add_keyframe(make_keyframe(looking_at_origin_from(i, 0, -3)));
  // Removing id 1 from positions [0, 1, 2] moves id 2 into position 1. The new key frame then
  // takes id 3 at position 2, giving {0, -1, 1, 2}.
  map.remove_keyframe(map.keyframe_by_id(1));
  EXPECT_EQ(map.add_keyframe(make_keyframe(looking_at_origin_from(0, 2, -3))), 3);
  EXPECT_EQ(map.keyframe_index, (std::vector<int>{0, -1, 1, 2}));  // id 2 moved into the hole
}

TEST(MapTest, AddPointRefusesIdsInUseBelowMinusOneOrPast16Bits) {
  Map map;
  // An explicit id pads the table with -1 up to that id.
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros), 10), 10);
  EXPECT_EQ(map.point_index, (std::vector<int>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0}));
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros), 3), 3);  // never used, so free
  // An automatic id is one past the highest id handed out, not the lowest empty slot.
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros)), 11);
  const std::vector<int> table = map.point_index;
  struct Case {
    int id;
    bool length;  // std::length_error rather than std::invalid_argument
  };
  // Ids in use and ids below -1 are rejected as invalid arguments. Ids of 65536 and above fall
  // outside 16 bits and raise std::length_error instead.
  const Case refused[] = {{10, false},      {3, false},    {11, false},    {-2, false},
                          {INT_MIN, false}, {65536, true}, {INT_MAX, true}};
  for (const Case& c : refused) {
    if (c.length) {
      EXPECT_THROW(map.add_point(MapPoint(TooN::Zeros), c.id), std::length_error) << c.id;
    } else {
      EXPECT_THROW(map.add_point(MapPoint(TooN::Zeros), c.id), std::invalid_argument) << c.id;
    }
  }
  // Refused adds leave both the points and the id table unchanged.
  EXPECT_EQ(map.points.size(), 3u);
  EXPECT_EQ(map.point_index, table);
  // 65535 is the highest id accepted. After it, the automatic id would be 65536, so the next add
  // fails.
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros), 65535), 65535);
  EXPECT_THROW(map.add_point(MapPoint(TooN::Zeros)), std::length_error);
  for (MapPoint& p : map.points) p.is_protected = true;  // unobserved, yet alive
  EXPECT_TRUE(check_invariants(map));
}

TEST(MapTest, ErasedIdsComeBackOnlyWhenRecycledLowestFirst) {
  Map map;
  // Every id from 0 to Map::kMaxPointId is taken, so no automatic id is left.
  for (int i = 0; i <= Map::kMaxPointId; ++i) map.add_point(MapPoint(TooN::Zeros));
  for (MapPoint& p : map.points) p.is_protected = true;  // unobserved, yet alive
  for (int id : {9, 5, 7}) map.points[map.point_index[id]].force_delete();
  map.remove_deleted_points();
  // The map cannot tell who still names an erased point: its id stays unused until recycled.
  EXPECT_FALSE(map.can_add_point());
  EXPECT_THROW(map.add_point(MapPoint(TooN::Zeros)), std::length_error);
  // The copy is exactly as full as the original.
  Map copy(map);
  EXPECT_THROW(copy.add_point(MapPoint(TooN::Zeros)), std::length_error);

  MapPlane plane;
  plane.assigned_points = {4, 5, 9};
  map.planes.push_back(plane);
  // Every id is marked with 1, so the recycling can be seen resetting just the freed ids to 0.
  map.plane_finder.plane_assignment.assign(map.point_index.size(), 1);
  // Live, listed twice, outside the table: skipped.
  map.recycle_point_ids({9, 5, 9, 100, -1, 70000});
  map.recycle_point_ids({5});  // free already
  // The free list keeps the order of the first call, 9 then 5; the second call adds nothing.
  EXPECT_EQ(map.free_point_ids, (std::vector<int>{9, 5}));
  // Recycling also drops the freed ids from each plane's assigned points, leaving only 4.
  EXPECT_EQ(map.planes[0].assigned_points, std::vector<int>{4});
  EXPECT_EQ(map.plane_finder.plane_assignment[5], 0);
  EXPECT_EQ(map.plane_finder.plane_assignment[9], 0);
  EXPECT_EQ(map.plane_finder.plane_assignment[4], 1);
  EXPECT_TRUE(check_invariants(map));

  EXPECT_TRUE(map.can_add_point());
  // The lowest free id goes first: 5, although 9 was listed first.
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros)), 5);
  EXPECT_EQ(map.add_point(MapPoint(TooN::Zeros), 9), 9);  // a caller's own id is no longer free
  EXPECT_TRUE(map.free_point_ids.empty());
  EXPECT_THROW(map.add_point(MapPoint(TooN::Zeros)), std::length_error);  // 7 was not recycled
  for (MapPoint& p : map.points) p.is_protected = true;
  EXPECT_TRUE(check_invariants(map));
}

TEST(MapTest, HoldsAtMost2047KeyframesAtOnce) {
  Map map;
  const KeyFrame k = make_keyframe(looking_at_origin_from(0, 0, -3));
  // Map::kMaxKeyframes key frames fill positions 0 to 2046.
  for (int i = 0; i < Map::kMaxKeyframes; ++i) map.add_keyframe(k);
  EXPECT_EQ(map.keyframes.back().index, 2046);
  EXPECT_THROW(map.add_keyframe(k), std::length_error);
  EXPECT_EQ(map.keyframes.size(), 2047u);
  // The last key frame moves into slot 100, so the newcomer lands at position 2046 again.
  map.remove_keyframe(map.keyframes[100]);
  EXPECT_EQ(map.add_keyframe(k), 2047);  // ids go on; positions stay below 2047
  EXPECT_EQ(map.keyframes.back().index, 2046);
  EXPECT_TRUE(check_invariants(map));
}

// Three key frames and points each seen by two or three of them.
struct ThreeKeyframes : ::testing::Test {
  Map map;
  int ids[3] = {};
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      // The three centres sit at x = -1, 0 and 1, with y = 0 and z = -3.
      ids[i] = map.add_keyframe(make_keyframe(looking_at_origin_from(i - 1.0, 0, -3)));
    }
    for (int i = 0; i < 6; ++i) {
      const int p = map.add_point(MapPoint(TooN::makeVector(0.1 * i, 0.05 * i, 0.0)));
      for (int k = 0; k < 3; ++k) {
        // Points 0 to 2 each skip key frame i % 3, while points 3 to 5 are seen by all three. Key
        // frame k measures at level k, so key frame 0 holds points 1 to 5, five measurements.
        if (k != i % 3 || i >= 3) measure(map, ids[k], p, k);
      }
    }
    ASSERT_TRUE(check_invariants(map));
  }
};

TEST_F(ThreeKeyframes, RemovingTheFirstMovesTheLastIntoItsPlace) {
  const TooN::SE3<double> removed_pose = map.keyframes[0].pose;
  const std::size_t third_measurements = map.keyframes[2].measurements.size();
  // The key frame with ids[2] fills position 0. Its measurements' key-frame bits and its points'
  // observations must change from 2 to 0, while the levels stay 2.
  map.remove_keyframe(map.keyframes[0]);
  ASSERT_EQ(map.keyframes.size(), 2u);
  EXPECT_EQ(map.keyframes[0].id, ids[2]);
  EXPECT_EQ(map.keyframes[0].index, 0);
  EXPECT_EQ(map.keyframes[0].measurements.size(), third_measurements);
  for (const Measurement& m : map.keyframes[0].measurements) {
    EXPECT_EQ(m.keyframe_index(), 0);
    EXPECT_TRUE(map.point_by_id(m.map_point_id)->observed_in(0));
    EXPECT_EQ(m.level(), 2);
  }
  // Id 0 is gone, id 1 stays at position 1 and id 2 now sits at position 0.
  EXPECT_EQ(map.keyframe_index, (std::vector<int>{-1, 1, 0}));
  ASSERT_EQ(map.removed_keyframe_poses.size(), 1u);
  EXPECT_EQ(map.removed_keyframe_poses[0].get_translation(), removed_pose.get_translation());
  EXPECT_TRUE(check_invariants(map));
}

TEST_F(ThreeKeyframes, RemovingTheLastMovesNothing) {
  const std::vector<Measurement> first = map.keyframes[0].measurements;
  // Removing the last position leaves no hole to fill, so only that id's entry becomes -1.
  map.remove_keyframe(map.keyframes[2]);
  EXPECT_EQ(map.keyframe_index, (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(map.keyframes[0].measurements.size(), first.size());
  EXPECT_TRUE(check_invariants(map));
}

TEST(MapTest, RemembersThePosesOfTheTenLatestRemovals) {
  Map map;
  for (int i = 0; i < 11; ++i) map.add_keyframe(make_keyframe(looking_at_origin_from(i, 0, -3)));
  // The eleven removals go in id order and the queue keeps the ten latest. The pose of id 0,
  // centre x = 0, is dropped, so entry i has centre x = i + 1.
  for (int i = 0; i < 11; ++i) map.remove_keyframe(map.keyframe_by_id(i));
  ASSERT_EQ(map.removed_keyframe_poses.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(centre_of(map.removed_keyframe_poses[i])[0], i + 1, 1e-12);
  }
  double distance = 0;
  // Distances are squared: the query centre at x = 4.2 is 0.2 from entry 3, whose centre is at x =
  // 4, giving 0.04.
  EXPECT_EQ(map.nearest_removed_keyframe(looking_at_origin_from(4.2, 0, -3), &distance), 3);
  EXPECT_NEAR(distance, 0.04, 1e-9);
}

TEST(MapTest, RemoveBadPointsKeepsOnlyPointsSeenTwiceOrProtected) {
  struct Case {
    const char* name;
    int views;
    bool is_protected;
    bool deleted;
    bool first_measurement_outlier;
    bool survives;
  };
  // The cases agree with this rule: a point survives when protected, or when it is not deleted and
  // keeps at least two inlier measurements. Three views with one outlier keep two inliers and
  // survive; two views with one outlier keep one and go.
  const Case cases[] = {
      {"seen once", 1, false, false, false, false},
      {"seen once, protected", 1, true, false, false, true},
      {"seen twice", 2, false, false, false, true},
      {"seen by none, protected", 0, true, false, false, true},
      {"deleted, seen three times", 3, false, true, false, false},
      {"seen twice, one outlier", 2, false, false, true, false},
      {"seen three times, one outlier", 3, false, false, true, true},
      {"protected, seen twice, both outliers", 2, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    for (int i = 0; i < 3; ++i) map.add_keyframe(make_keyframe(looking_at_origin_from(i, 0, -3)));
    // A steady pair keeps the key frames linked whatever happens to the point under test.
    for (int i = 0; i < 2; ++i) {
      const int anchor = map.add_point(MapPoint(TooN::makeVector(0.2 * i, 0.1, 0.0)));
      for (int k = 0; k < 3; ++k) measure(map, k, anchor);
    }
    const int p = map.add_point(MapPoint(TooN::makeVector(0.0, -0.2, 0.0)));
    for (int k = 0; k < c.views; ++k) measure(map, k, p);
    MapPoint& point = *map.point_by_id(p);
    point.is_protected = c.is_protected;
    if (c.deleted) point.mark_deleted();
    // An unprotected point gets only its first measurement flagged, while a protected one gets all
    // of them flagged and still survives.
    if (c.first_measurement_outlier) {
      for (const Observation& o : point.observations) {
        map.observed_measurement(o).set_outlier();
        if (!c.is_protected) break;
      }
    }
    map.remove_bad_points();
    EXPECT_EQ(map.point_by_id(p) != nullptr, c.survives);
    EXPECT_EQ(map.points.size(), c.survives ? 3u : 2u);
    for (const KeyFrame& k : map.keyframes) {
      // The clean-up removes every outlier measurement, including those of a protected point that
      // stays.
      for (const Measurement& m : k.measurements) EXPECT_FALSE(m.is_outlier());
    }
    EXPECT_TRUE(check_invariants(map));
  }
}

TEST(MapTest, ErasingDeletedPointsTakesTheirRemainingMeasurementsAlong) {
  // Points whose deleted flag was set without flagging their measurements, one of them
  // protected: erasing them must not leave measurements of dead ids or counts they backed.
  for (const bool through_bad_point_removal : {false, true}) {
    SCOPED_TRACE(through_bad_point_removal ? "remove_bad_points" : "remove_deleted_points");
    Map map;
    // As the counts below bear out, this gives 60 points seen three times each. The three erased
    // points therefore take 9 measurements and leave 57 points.
    build_ring_map(map, 8, 60, 3, 21);
    std::size_t measurements_before = 0;
    for (const KeyFrame& k : map.keyframes) measurements_before += k.measurements.size();
    std::vector<int> dead;
    std::size_t dead_measurements = 0;
    for (int i : {0, 7, 59}) {
      MapPoint& p = map.points[i];
      // Setting the flag directly skips flagging the measurements, so the erasure has to reach
      // them through the observations.
      p.deleted = true;
      p.is_protected = i == 7;
      dead.push_back(p.id);
      dead_measurements += p.observations.size();
    }
    ASSERT_EQ(dead_measurements, 9u);
    if (through_bad_point_removal) {
      map.remove_bad_points();
    } else {
      map.remove_deleted_points();
    }
    std::size_t measurements_after = 0;
    for (const KeyFrame& k : map.keyframes) {
      measurements_after += k.measurements.size();
      for (const Measurement& m : k.measurements) {
        EXPECT_NE(map.point_by_id(m.map_point_id), nullptr) << m.map_point_id;
      }
    }
    EXPECT_EQ(measurements_after, measurements_before - dead_measurements);
    for (int id : dead) EXPECT_EQ(map.point_by_id(id), nullptr);
    EXPECT_EQ(map.points.size(), 57u);
    EXPECT_TRUE(check_invariants(map));
  }
}

TEST(MapTest, MergeMovesMeasurementsTheKeptPointLacksAndDeletesTheOther) {
  Map map;
  const int a = map.add_keyframe(make_keyframe(looking_at_origin_from(0, 0, -3)));
  const int b = map.add_keyframe(make_keyframe(looking_at_origin_from(1, 0, -3)));
  const int c = map.add_keyframe(make_keyframe(looking_at_origin_from(-1, 0, -3)));
  const int keep = map.add_point(MapPoint(TooN::makeVector(0.0, 0.0, 0.0)));
  const int drop =
      map.add_point(MapPoint(TooN::makeVector(0.2, 0.0, 0.0), TooN::makeVector(0.0, 0.0, -1.0)));
  // keep is seen in c and a, drop in a and b. They share key frame a, where drop's measurement
  // must be discarded, and b is reached only by drop.
  measure(map, c, keep);
  measure(map, a, keep);
  measure(map, a, drop);
  measure(map, b, drop);
  map.merge_points(*map.point_by_id(keep), *map.point_by_id(drop));
  ASSERT_TRUE(check_invariants(map));

  const MapPoint& kept = *map.point_by_id(keep);
  // The kept position is the midpoint of (0, 0, 0) and (0.2, 0, 0), and keep, which had no normal,
  // ends with drop's.
  EXPECT_EQ(kept.position, TooN::makeVector(0.1, 0.0, 0.0));
  ASSERT_TRUE(kept.normal);
  EXPECT_EQ(*kept.normal, TooN::makeVector(0.0, 0.0, -1.0));
  EXPECT_TRUE(kept.observed_in_keyframe_id(b));
  // The measurement in b moved over and now names keep.
  EXPECT_EQ(map.keyframe_by_id(b).measurements[0].map_point_id, keep);
  EXPECT_TRUE(map.point_by_id(drop)->deleted);
  // drop's measurement in a, where keep is measured too, is now an outlier.
  for (const Measurement& m : map.keyframe_by_id(a).measurements) {
    EXPECT_EQ(m.is_outlier(), m.map_point_id == drop);
  }
  // b now shares keep with both a and c, one point each.
  EXPECT_EQ(map.keyframe_by_id(b).covisibility, (std::map<int, int>{{a, 1}, {c, 1}}));
  // keep's own observations by key-frame position, then the moved one.
  std::vector<int> observers;
  for (const Observation& o : kept.observations) observers.push_back(o.keyframe_index);
  // keep's own observations come first, ordered by key-frame position (a at 0, c at 2), followed
  // by b's at position 1.
  EXPECT_EQ(observers, (std::vector<int>{0, 2, 1}));

  map.remove_bad_points();
  EXPECT_EQ(map.point_by_id(drop), nullptr);
  // Once the clean-up erases drop and its outlier measurement, a's counts come from keep alone,
  // shared with b and c.
  EXPECT_EQ(map.keyframe_by_id(a).covisibility, (std::map<int, int>{{b, 1}, {c, 1}}));
  EXPECT_TRUE(check_invariants(map));
}

TEST(MapTest, CovisibilityStaysExactThroughMergesOutliersAndRemovals) {
  Map map;
  build_ring_map(map, 20, 400, 4, 11);
  // The constant seed makes a failing round repeatable.
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    const int n = static_cast<int>(map.points.size());
    // keep and drop are random positions in map.points and can coincide or already be deleted; the
    // invariants must hold after every merge.
    MapPoint& keep = map.points[random() % n];
    MapPoint& drop = map.points[random() % n];
    map.merge_points(keep, drop);
    ASSERT_TRUE(check_invariants(map)) << "after merge " << round;
    // Every third round flags one outlier and cleans up, and every tenth round a random key frame
    // tries to remove itself.
    if (round % 3 == 0) {
      KeyFrame& k = map.keyframes[random() % map.keyframes.size()];
      if (!k.measurements.empty()) k.measurements[random() % k.measurements.size()].set_outlier();
      map.remove_bad_points();
      ASSERT_TRUE(check_invariants(map)) << "after clean-up " << round;
    }
    if (round % 10 == 9) {
      map.keyframes[random() % map.keyframes.size()].try_remove();
      ASSERT_TRUE(check_invariants(map)) << "after removal " << round;
    }
  }
  // The neighbour lists must end with only positive counts, and only for key frames still in the
  // map.
  for (KeyFrame& k : map.keyframes) {
    for (const auto& [id, count] : k.neighbours()) {
      EXPECT_GT(count, 0);
      EXPECT_GE(map.keyframe_index.at(id), 0);
    }
  }
}

TEST(MapTest, NearestKeyframeFindsTheClosestAgreeingView) {
  const TooN::SE3<double> query = looking_at_origin_from(0, 0, -3);
  struct Case {
    const char* name;
    std::vector<TooN::SE3<double>> poses;
    int virtual_index;  // -1: none
    bool include_virtual;
    int expected;
    double distance;
  };
  // The pose with its camera turned about its own vertical axis: same centre, viewing axes
  // at the angle.
  const auto turned = [](const TooN::SE3<double>& pose, double angle) {
    return TooN::SE3<double>(TooN::SO3<double>(TooN::makeVector(0.0, angle, 0.0)),
                             TooN::makeVector(0.0, 0.0, 0.0)) *
           pose;
  };
  // This view shares the query's centre but faces -z, so its viewing axis is opposite the query's.
  const TooN::SE3<double> opposite =
      look_at(TooN::makeVector(0.0, 0.0, -3.0), TooN::makeVector(0.0, 0.0, -6.0));
  // The 0.7 passed below bounds the cosine between viewing axes. Distances are squared centre
  // distances: a centre 0.5 away reports 0.25, and a tie at 0.3 on either side reports 0.09 and
  // keeps the earlier key frame.
  const Case cases[] = {
      {"empty map", {}, -1, true, -1, kLargest},
      {"opposite view at the same centre", {opposite}, -1, true, -1, kLargest},
      {"opposite view skipped for a farther agreeing one",
       {opposite, looking_at_origin_from(0, 0.5, -3)},
       -1,
       true,
       1,
       0.25},
      {"virtual left out",
       {looking_at_origin_from(0, 0.1, -3), looking_at_origin_from(0, 1, -3)},
       0,
       false,
       1,
       1.0},
      {"virtual found when asked", {looking_at_origin_from(0, 0.1, -3)}, 0, true, 0, 0.01},
      {"tie keeps the earlier",
       {looking_at_origin_from(0.3, 0, -3), looking_at_origin_from(-0.3, 0, -3)},
       -1,
       true,
       0,
       0.09},
      {"exact tie of one pose twice keeps the earlier",
       {looking_at_origin_from(0.3, 0, -3), looking_at_origin_from(0.3, 0, -3)},
       -1,
       true,
       0,
       0.09},
      {"view just past the angle bound skipped for a farther agreeing one",
       {turned(query, std::acos(0.7) + 1e-6), turned(looking_at_origin_from(0, 0.4, -3), 0)},
       -1,
       true,
       1,
       0.16},
      {"view just within the angle bound found",
       {turned(query, std::acos(0.7) - 1e-6)},
       -1,
       true,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    for (const auto& pose : c.poses) map.add_keyframe(make_keyframe(pose));
    // Virtual key frames count only when include_virtual is set.
    if (c.virtual_index >= 0) map.keyframes[c.virtual_index].is_virtual = true;
    double distance = -1;
    EXPECT_EQ(map.nearest_keyframe(query, 0.7, &distance, c.include_virtual), c.expected);
    EXPECT_NEAR(distance, c.distance, 1e-9);
    // A null distance pointer is accepted and does not change the choice.
    EXPECT_EQ(map.nearest_keyframe(query, 0.7, nullptr, c.include_virtual), c.expected);
  }
}

TEST(MapTest, NearestRemovedKeyframeOfAnEmptyQueueIsNone) {
  Map map;
  double distance = 0;
  EXPECT_EQ(map.nearest_removed_keyframe(looking_at_origin_from(0, 0, -3), &distance), -1);
  EXPECT_EQ(distance, kLargest);
}

TEST(MapTest, NearestMeasurementComesFromTheObserverNearestThePose) {
  Map map;
  const int far = map.add_keyframe(make_keyframe(looking_at_origin_from(0, 0, -5)));
  const int near = map.add_keyframe(make_keyframe(looking_at_origin_from(1, 0, -3)));
  const int p = map.add_point(MapPoint(TooN::Zeros));
  const int lonely = map.add_point(MapPoint(TooN::Zeros));
  measure(map, far, p);
  measure(map, near, p, 1);
  // The pose's centre at (1, 0, -2.5) lies 0.5 from the near key frame and about 2.7 from the far
  // one, so the level-1 measurement in near is chosen.
  const Measurement* m = map.nearest_measurement(p, looking_at_origin_from(1, 0, -2.5));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, &map.keyframe_by_id(near).measurements[0]);
  // A point without measurements gives null.
  EXPECT_EQ(map.nearest_measurement(lonely, looking_at_origin_from(0, 0, -3)), nullptr);
}

TEST(MapTest, NearestOverlappingKeyframesMatchesABruteForceChoice) {
  Map map;
  build_ring_map(map, 40, 0, 0, 3);
  // Removing ids 2, 7, ..., 37 leaves holes, so results must be reported by id rather than by
  // position.
  for (int i = 0; i < 8; ++i) map.remove_keyframe(map.keyframe_by_id(5 * i + 2));
  const std::set<int> exclude = {1, 6, 39};
  for (int reference : {0, 10, 21}) {
    for (unsigned max_count : {0u, 1u, 5u, 100u}) {
      for (double min_overlap : {0.0, 0.3, 0.8}) {
        const KeyFrame& r = map.keyframe_by_id(reference);
        std::vector<std::pair<double, int>> all;
        // Brute force: skip the reference and excluded ids, keep views overlapping by at least
        // min_overlap, sort by squared centre distance with the id breaking ties, and take the
        // first max_count.
        for (const KeyFrame& k : map.keyframes) {
          if (k.id == reference || exclude.count(k.id)) continue;
          if (vision::view_overlap(k.pose, r.pose, k.camera) < min_overlap) continue;
          all.emplace_back(TooN::norm_sq(k.camera_centre() - r.camera_centre()), k.id);
        }
        std::sort(all.begin(), all.end());
        std::set<int> expected;
        for (std::size_t i = 0; i < all.size() && i < max_count; ++i)
          expected.insert(all[i].second);
        EXPECT_EQ(map.nearest_overlapping_keyframes(reference, max_count, exclude, min_overlap),
                  expected)
            << reference << " " << max_count << " " << min_overlap;
      }
    }
  }
  // Overlap falls off with the angle between the views, so the strictest bound finds fewer.
  EXPECT_LT(map.nearest_overlapping_keyframes(0, 100, {}, 0.8).size(),
            map.nearest_overlapping_keyframes(0, 100, {}, 0.0).size());
}

TEST(MapTest, PointStatisticsGiveTheSpreadAroundTheCentroid) {
  Map empty;
  // An empty map reports a mean of 0 and a NaN deviation.
  const auto [mean0, deviation0] = empty.point_statistics();
  EXPECT_EQ(mean0, 0);
  EXPECT_TRUE(std::isnan(deviation0));

  Map map;
  for (double x : {0.0, 4.0, 1.0}) map.add_point(MapPoint(TooN::makeVector(x, 0.0, 0.0)));
  map.points[1].deleted = true;  // deleted points still count
  // Centroid 5/3; distances 5/3, 7/3, 2/3.
  const double d[3] = {5.0 / 3, 7.0 / 3, 2.0 / 3};
  // The mean distance is 14/9. The deviation is the population one, dividing by the count of 3.
  const double mean = (d[0] + d[1] + d[2]) / 3;
  double squares = 0;
  for (double v : d) squares += (v - mean) * (v - mean);
  const auto [m, s] = map.point_statistics();
  EXPECT_NEAR(m, 14.0 / 9, 1e-12);
  EXPECT_NEAR(s, std::sqrt(squares / 3), 1e-12);
}

TEST(MapTest, MemoryEstimateCountsCapacitiesAndRemovedPoses) {
  Map map;
  EXPECT_EQ(map.memory_size(), 0);
  map.removed_keyframe_poses.push_back(TooN::SE3<double>());
  EXPECT_EQ(map.memory_size(), 96);
  // The estimate follows capacity, not size: reserving alone raises it by the reserved elements.
  map.points.reserve(10);
  map.keyframe_index.reserve(4);
  EXPECT_EQ(map.memory_size(), int(96 + 10 * sizeof(MapPoint) + 4 * sizeof(int)));

  Map built;
  build_ring_map(built, 10, 100, 3, 1);
  const int before = built.memory_size();
  // neighbours() builds and caches a list, and the estimate then includes it.
  built.keyframes[0].neighbours();  // the neighbour list takes room too
  EXPECT_GT(built.memory_size(), before);
  // The lower bound comes from the 100 points and the 300 measurements the builder made.
  EXPECT_GT(before, int(100 * sizeof(MapPoint) + 300 * sizeof(Measurement)));
}

TEST(MapTest, UpVectorComesFromKeyframesWithGravityAndIsNanWhenUnknown) {
  const TooN::Vector<3> nan3 =
      TooN::makeVector(1.0, 1.0, 1.0) * std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<bool> has_gravity;
    bool known;
  };
  const Case cases[] = {
      {"no key frames", {}, false},
      {"none carries gravity", {false, false}, false},
      {"one of three carries gravity", {false, true, false}, true},
      {"all carry gravity", {true, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    for (std::size_t i = 0; i < c.has_gravity.size(); ++i) {
      KeyFrame k = make_keyframe(looking_at_origin_from(double(i), 1, -3));
      // A NaN gravity marks a key frame without gravity. One key frame with gravity is enough to
      // make the up vector known.
      if (!c.has_gravity[i]) k.gravity_acceleration = nan3;
      map.add_keyframe(k);
    }
    const TooN::Vector<3> up = map.up_vector();
    EXPECT_EQ(map.has_up_vector(), c.known);
    // Every map with a known up vector here expects it along +y.
    if (c.known) {
      EXPECT_NEAR(up[0], 0, 1e-12);
      EXPECT_NEAR(up[1], 1, 1e-12);
      EXPECT_NEAR(up[2], 0, 1e-12);
    } else {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(up[i]));
    }
  }
}

TEST(MapTest, UpVectorIsCachedPerRevision) {
  Map map;
  map.add_keyframe(make_keyframe(looking_at_origin_from(0, 1, -3)));
  const TooN::Vector<3> up = map.up_vector();
  map.add_keyframe(make_keyframe(looking_at_origin_from(0, 1, -3)));
  // Neither adding the key frame nor changing its gravity bumped the revision, so the cached value
  // comes back unchanged.
  map.keyframes[1].gravity_acceleration = TooN::makeVector(0.0, 0.0, 50.0);
  EXPECT_EQ(map.up_vector(), up);
  // Bumping the revision forces a recompute, which now sees the new gravity.
  map.revision += 1;
  EXPECT_NE(map.up_vector(), up);
}

TEST(MapTest, UpdatePlanesRunsOncePerRevisionAndNeedsKnownUp) {
  Map map;
  ::testing::internal::CaptureStdout();
  map.update_planes(1);
  // The first call on the empty map prints once and records revision 1 as handled. The second
  // call, at the same revision, does nothing.
  map.update_planes(2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Map::update_planes: map has no cameras/points!\n");
  EXPECT_EQ(map.plane_revision, 1);

  build_ring_map(map, 4, 30, 2, 2);
  map.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                TooN::makeVector(1.0, 0.0, 0.0), 0.1, false);
  ASSERT_TRUE(map.has_planes());
  const TooN::SE3<double> moved(TooN::SO3<double>(), TooN::makeVector(0.0, 2.0, 0.0));
  map.planes[0].pose = moved;
  map.revision += 1;
  // NaN gravity in every key frame leaves the up vector unknown.
  for (KeyFrame& k : map.keyframes) k.gravity_acceleration = TooN::makeVector(0.0, 0.0, NAN);
  map.update_planes(3);  // up unknown: planes left as they are
  EXPECT_EQ(map.saved_main_plane_pose.get_translation(), TooN::makeVector(0.0, 0.0, 0.0));

  Map with_gravity;
  build_ring_map(with_gravity, 4, 30, 2, 2);
  with_gravity.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                         TooN::makeVector(1.0, 0.0, 0.0), 0.1, false);
  with_gravity.planes[0].pose = moved;
  with_gravity.revision += 1;
  with_gravity.update_planes(3);
  // Detection ran: the plane holds too few of the scattered points to stay.
  EXPECT_FALSE(with_gravity.has_planes());
  // The handled plane revision catches up with the map's revision.
  EXPECT_EQ(with_gravity.plane_revision, with_gravity.revision);
}

TEST(MapTest, PlaneHooksSetResetAndRestoreTheMainPlane) {
  Map map;
  build_ring_map(map, 3, 50, 2, 9);
  EXPECT_FALSE(map.main_plane());
  EXPECT_FALSE(map.main_plane_pose());
  map.add_plane(Plane(TooN::makeVector(0.0, -0.5, 0.0), TooN::makeVector(0.0, 1.0, 0.0)),
                TooN::makeVector(1.0, 0.0, 1.0), 0.3, true);
  ASSERT_TRUE(map.main_plane());
  EXPECT_EQ(map.main_plane()->normal, TooN::makeVector(0.0, 1.0, 0.0));
  ASSERT_TRUE(map.main_plane_pose());
  const TooN::SE3<double> pose = *map.main_plane_pose();
  EXPECT_EQ(map.saved_main_plane_pose.get_translation(), pose.get_translation());
  for (int id : map.planes[0].assigned_points) {
    // Every assigned point has y at most -0.2, that is -0.5 + 0.3.
    EXPECT_LE(map.point_by_id(id)->position[1], -0.2 + 1e-12);
  }

  // Marking the planes as up to date lets the reset be seen zeroing plane_revision.
  map.plane_revision = map.revision;
  map.reset_planes();
  EXPECT_FALSE(map.has_planes());
  EXPECT_EQ(map.plane_revision, 0);
  // Restoring rebuilds the main plane from the saved pose alone: locked, without points, at the
  // original point and normal.
  map.restore_main_plane();
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_TRUE(map.planes[0].locked);
  EXPECT_TRUE(map.planes[0].assigned_points.empty());
  EXPECT_NEAR(TooN::norm(map.planes[0].point - TooN::makeVector(0.0, -0.5, 0.0)), 0, 1e-12);
  EXPECT_NEAR(TooN::norm(map.planes[0].normal - TooN::makeVector(0.0, 1.0, 0.0)), 0, 1e-12);
}

TEST(MapTest, RescaleScalesPointsAndCameraCentresButNotRotations) {
  Map map;
  build_ring_map(map, 6, 50, 2, 4);
  // The warps are brought up to date first, so the stored ones after rescaling can be compared
  // with fresh ones.
  for (KeyFrame& k : map.keyframes) k.update_patch_warps();
  const Map before(map);
  map.rescale(2);
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    // Exact equality holds because multiplying by 2 adds no rounding.
    EXPECT_EQ(map.points[i].position, 2 * before.points[i].position);
  }
  for (std::size_t i = 0; i < map.keyframes.size(); ++i) {
    const KeyFrame& k = map.keyframes[i];
    const KeyFrame& old = before.keyframes[i];
    EXPECT_NEAR(TooN::norm(k.camera_centre() - 2 * old.camera_centre()), 0, 1e-12);
    // Rotations stay untouched; only the translations scale.
    EXPECT_EQ(k.pose.get_rotation().get_matrix(), old.pose.get_rotation().get_matrix());
  }
  // The stored warps agree with warps computed afresh in the rescaled map.
  KeyFrame& k = map.keyframes[0];
  const std::vector<Measurement> scaled = k.measurements;
  k.update_patch_warps();
  // Agreement to 1e-5 shows that rescale updated the stored warps rather than leaving the old
  // ones.
  for (std::size_t j = 0; j < scaled.size(); ++j) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(scaled[j].warp_right[i], k.measurements[j].warp_right[i], 1e-5);
      EXPECT_NEAR(scaled[j].warp_down[i], k.measurements[j].warp_down[i], 1e-5);
    }
  }
}

}  // namespace
}  // namespace slam

namespace slam {
namespace {

TEST(MapInvariantsTest, NamesEachKindOfBrokenLink) {
  struct Case {
    const char* name;
    std::function<void(Map&)> damage;
    const char* message;
  };
  // Each damage breaks one link of a valid ring map, and the checker's message must name that
  // link.
  const Case cases[] = {
      {"stale count", [](Map& m) { m.keyframes[0].covisibility.begin()->second += 1; },
       "covisibility"},
      {"one-sided count", [](Map& m) { m.keyframes[1].covisibility[m.keyframes[0].id + 100] = 1; },
       "covisibility"},
      {"key-frame bits", [](Map& m) { m.keyframes[1].measurements[0].set_keyframe_index(0); },
       "key-frame bits"},
      {"observation index", [](Map& m) { m.points[0].observations[0].measurement_index += 1; },
       "observation"},
      {"map pointer", [](Map& m) { m.points[2].map = nullptr; }, "map pointer"},
      {"id table", [](Map& m) { std::swap(m.point_index[0], m.point_index[1]); }, "id table"},
      {"key-frame index", [](Map& m) { m.keyframes[2].index = 0; }, "index"},
      {"unobserved live point", [](Map& m) { m.add_point(MapPoint(TooN::Zeros)); },
       "without observations"},
      {"stale neighbour list",
       [](Map& m) {
         KeyFrame& k = m.keyframes[0];
         // neighbours() caches the list first. Bumping both sides of one pair keeps the counts
         // symmetric, so only the cached list is stale.
         k.neighbours();
         const int other = k.covisibility.begin()->first;
         k.covisibility[other] += 1;
         m.keyframe_by_id(other).covisibility[k.id] += 1;
       },
       "neighbour list"},
  };
  for (const Case& c : cases) {
    Map map;
    testing::build_ring_map(map, 6, 40, 3, 8);
    // The undamaged map must pass first, so any failure below comes from the damage alone.
    ASSERT_TRUE(testing::check_invariants(map));
    c.damage(map);
    const ::testing::AssertionResult result = testing::check_invariants(map);
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(std::string(result.message()).find(c.message), std::string::npos)
        << c.name << ": " << result.message();
  }
}

}  // namespace
}  // namespace slam
