// test-labels: threads
#include "sdk/mapping/relocalizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/floor_scene.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);
// How close a RANSAC pose of the synthetic floor comes, before any refinement.
constexpr double kRansacMetres = 0.08;
constexpr double kRansacRadians = 0.05;

double position_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  return TooN::norm(a.inverse().get_translation() - b.inverse().get_translation());
}

double angle_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  return TooN::norm((a.get_rotation() * b.get_rotation().inverse()).ln());
}

// A camera 1.2 m above the floor at (x, z), looking at the floor `ahead` metres further on.
TooN::SE3<double> view_at(double x, double z = -1, double ahead = 1) {
  return testing::look_at(TooN::makeVector(x, 1.2, z), TooN::makeVector(x, 0.0, z + ahead));
}

// Key frames every 0.2 m along x over [from, to], indexed into the map's relocaliser.
std::vector<int> build_strip(const testing::FloorScene& scene, Map& map, double from, double to,
                             double z = -1, double ahead = 1) {
  std::vector<int> ids;
  for (double x = from; x <= to + 1e-9; x += 0.2) {
    ids.push_back(scene.add_keyframe(map, view_at(x, z, ahead), testing::test_camera(), 150));
    map.relocalizer->add_keyframe(map, ids.back());
  }
  return ids;
}

TEST(RelocalizerTest, WeightsFallInStepsOfTheFalloff) {
  const vision::CameraModel camera = testing::test_camera();
  SIFT::DetectedCorner corner;
  corner.x = 40;
  corner.y = 30;
  corner.level = 2;
  const TooN::Vector<3> world = TooN::makeVector(1.0, 2.0, 3.0);
  const struct {
    int distance;
    double weight;
  } cases[] = {{0, 1}, {49, 1}, {50, std::exp(-1.0)}, {64, std::exp(-1.0)}, {100, std::exp(-2.0)}};
  for (const auto& c : cases) {
    const vision::PoseCorrespondence pc =
        make_relocalization_correspondence(corner, world, c.distance, 50, camera);
    EXPECT_DOUBLE_EQ(pc.weight, c.weight) << "distance " << c.distance;
  }
  const vision::PoseCorrespondence pc =
      make_relocalization_correspondence(corner, world, 0, 50, camera);
  EXPECT_EQ(pc.scale, 16);
  EXPECT_EQ(pc.world_point, world);
  // Level 2 (40, 30) is level-0 pixel (161.5, 121.5).
  const TooN::Vector<3> expected =
      TooN::unit(TooN::makeVector((161.5 - 319.5) / 500, (121.5 - 239.5) / 500, 1.0));
  EXPECT_NEAR(TooN::norm(pc.bearing - expected), 0, 1e-12);
  // A falloff of 0 from a bad setting acts as 1 instead of dividing by zero.
  EXPECT_DOUBLE_EQ(make_relocalization_correspondence(corner, world, 2, 0, camera).weight,
                   std::exp(-2.0));
}

// A bad downloaded key length is reported and the default index used, so maps can still be
// made.
TEST(RelocalizerTest, FallsBackToTheDefaultIndexForKeyLengthsItCannotHold) {
  for (const char* bits : {"0", "32", "-3"}) {
    vision::global_config.set_string("slam.relocalizer.lsh.table_key_bits", bits);
    ::testing::internal::CaptureStderr();
    const Relocalizer relocalizer;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("key bits"), std::string::npos) << said;
    EXPECT_GT(relocalizer.memory_size(), 536);  // the default tables' occupancy bits
  }
  vision::global_config.set_string("slam.relocalizer.lsh.table_key_bits", "16");
}

class SyntheticFloor : public ::testing::Test {
 protected:
  SyntheticFloor() : scene(7) {}
  testing::FloorScene scene;
};

TEST_F(SyntheticFloor, FindsAFrameFarFromTheLastPoseAndTheKeyFrameItCameFrom) {
  Map map;
  const std::vector<int> ids = build_strip(scene, map, -0.6, 0.6);
  // Tracking was lost near x = -0.6; the frame is 0.9 m away, turned by 5 degrees.
  const TooN::SE3<double> truth =
      TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.0, 0.087, 0.0)) *
      view_at(0.3, -0.95);
  auto frame = scene.render(truth, testing::test_camera());
  const auto result = map.relocalizer->relocalize(map, *frame, TooN::makeVector(0.0, 1.0, 0.0),
                                                  testing::test_camera());
  ASSERT_TRUE(result.has_value());
  // RANSAC's pose, which the tracker refines: within centimetres and a couple of degrees.
  EXPECT_LT(position_error(result->pose_world_to_camera, truth), kRansacMetres);
  EXPECT_LT(angle_error(result->pose_world_to_camera, truth), kRansacRadians);
  // Key frames at x = 0.2 and 0.4 see the same floor; the one sharing most points wins.
  const KeyFrame& chosen = map.keyframe_by_id(result->keyframe_id);
  EXPECT_NEAR(chosen.camera_centre()[0], 0.3, 0.11);

  // A frame of sky has no corners and gives no pose.
  const TooN::SE3<double> sky =
      testing::look_at(TooN::makeVector(0.0, 1.2, -1.0), TooN::makeVector(0.0, 3.0, 0.0));
  EXPECT_FALSE(map.relocalizer
                   ->relocalize(map, *scene.render(sky, testing::test_camera()),
                                TooN::makeVector(0.0, 1.0, 0.0), testing::test_camera())
                   .has_value());
}

TEST_F(SyntheticFloor, IndexingAKeyFrameTwiceAddsNothing) {
  Map map;
  const int id = scene.add_keyframe(map, view_at(0), testing::test_camera(), 150);
  map.relocalizer->add_keyframe(map, id);
  const int once = map.relocalizer->memory_size();
  int indexed = 0;
  for (const Measurement& m : map.keyframe_by_id(id).measurements) indexed += m.is_indexed();
  EXPECT_GT(indexed, 50);
  map.relocalizer->add_keyframe(map, id);
  EXPECT_EQ(map.relocalizer->memory_size(), once);
  map.relocalizer->add_keyframe(map, id + 1);  // not in the map
  map.relocalizer->add_keyframe(map, -1);
  EXPECT_EQ(map.relocalizer->memory_size(), once);
}

TEST_F(SyntheticFloor, AFeatureLimitOfZeroIndexesNothing) {
  vision::global_config.set_string("slam.relocalizer.max_features_per_point", "0");
  Map map;
  const int empty = map.relocalizer->memory_size();
  const int id = scene.add_keyframe(map, view_at(0), testing::test_camera(), 150);
  map.relocalizer->add_map(map);
  vision::global_config.set_string("slam.relocalizer.max_features_per_point", "-1");
  EXPECT_EQ(map.relocalizer->memory_size(), empty);
  for (const Measurement& m : map.keyframe_by_id(id).measurements) EXPECT_FALSE(m.is_indexed());
}

// The vertical-aware solver is drawn three times in four, and only for maps that allow it.
TEST_F(SyntheticFloor, DrawsTheSolverOnlyForMapsWithAKnownVertical) {
  unsigned draws = 0, value = 1;
  auto relocalizer = std::make_shared<Relocalizer>([&] {
    ++draws;
    return value;
  });
  Map map;
  map.relocalizer = relocalizer;
  build_strip(scene, map, -0.2, 0.2);
  const TooN::SE3<double> truth = view_at(0.1, -0.95);
  const TooN::Vector<3> up = truth.get_rotation() * TooN::makeVector(0.0, -1.0, 0.0);
  auto frame = scene.render(truth, testing::test_camera());
  ASSERT_TRUE(relocalizer->relocalize(map, *frame, up, testing::test_camera()).has_value());
  EXPECT_EQ(draws, 0u);

  map.relocalizer_uses_up_vector = true;
  for (unsigned v : {1u, 4u}) {  // 1: known-vertical solver; 4: general solver
    value = v;
    const auto result = relocalizer->relocalize(map, *frame, up, testing::test_camera());
    ASSERT_TRUE(result.has_value());
    EXPECT_LT(position_error(result->pose_world_to_camera, truth), kRansacMetres);
  }
  EXPECT_EQ(draws, 2u);
}

// A search against an older snapshot must not purge the records of points that only newer
// snapshots hold. Here the mapper culled the first points of a place and measured the same
// corners again as new points; the old snapshot knows of the removal but not of the new
// points, whose descriptors share every bucket with the removed ones.
TEST_F(SyntheticFloor, AnOldSnapshotPurgesNothingItDoesNotKnow) {
  Map map;
  build_strip(scene, map, -0.2, 0.2);
  const int first_points = static_cast<int>(map.point_index.size());
  for (int id = 0; id < first_points; ++id) map.point_index[id] = -1;
  const Map old_snapshot = map;
  build_strip(scene, map, -0.2, 0.2);  // the same views: new ids, identical descriptors
  const TooN::SE3<double> truth = view_at(0.0);
  const TooN::Vector<3> up = TooN::makeVector(0.0, 1.0, 0.0);
  auto frame = scene.render(truth, testing::test_camera());
  // With one neighbour each corner finds a removed record first (the lower record number).
  vision::global_config.set_string("slam.relocalizer.num_neighbors", "1");
  map.relocalizer->relocalize(old_snapshot, *frame, up, testing::test_camera());
  const auto result = map.relocalizer->relocalize(map, *frame, up, testing::test_camera());
  vision::global_config.set_string("slam.relocalizer.num_neighbors", "10");
  ASSERT_TRUE(result.has_value());
  EXPECT_LT(position_error(result->pose_world_to_camera, truth), kRansacMetres);
}

// Before the map gives the ids of erased points to new points, the relocaliser forgets them:
// their old records never match again, and a search in a snapshot from before the reuse,
// where the ids are still unused, leaves the new points' records alone.
TEST_F(SyntheticFloor, ForgottenPointsNeverMatchAndOldSnapshotsSpareTheirNewRecords) {
  Map map;
  const std::vector<int> keyframes = build_strip(scene, map, -0.2, 0.2);
  Map old_snapshot = map;
  std::vector<int> point_ids;
  for (int id = 0; id < static_cast<int>(map.point_index.size()); ++id) {
    old_snapshot.point_index[id] = -1;
    point_ids.push_back(id);
  }
  const TooN::SE3<double> truth = view_at(0.0);
  const TooN::Vector<3> up = TooN::makeVector(0.0, 1.0, 0.0);
  auto frame = scene.render(truth, testing::test_camera());
  map.relocalizer->forget_points(point_ids);
  EXPECT_FALSE(map.relocalizer->relocalize(map, *frame, up, testing::test_camera()).has_value());

  // The new points under those ids (here the same corners again) are indexed afresh.
  for (int id : keyframes) map.relocalizer->add_keyframe(map, id);
  vision::global_config.set_string("slam.relocalizer.num_neighbors", "1");
  map.relocalizer->relocalize(old_snapshot, *frame, up, testing::test_camera());
  const auto result = map.relocalizer->relocalize(map, *frame, up, testing::test_camera());
  vision::global_config.set_string("slam.relocalizer.num_neighbors", "10");
  ASSERT_TRUE(result.has_value());
  EXPECT_LT(position_error(result->pose_world_to_camera, truth), kRansacMetres);
}

bool wait_poll(Relocalizer& relocalizer, std::optional<Relocalizer::Result>& out) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    if (relocalizer.poll_result(out)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(SyntheticFloor, SearchesOnTheWorkerAndDeliversTheResultOnce) {
  auto map = std::make_shared<Map>();
  build_strip(scene, *map, -0.2, 0.2);
  const TooN::SE3<double> truth = view_at(0.0, -0.96);
  std::optional<Relocalizer::Result> out;
  map->relocalizer->relocalize_async(map, scene.render(truth, testing::test_camera()),
                                     TooN::makeVector(0.0, 1.0, 0.0), testing::test_camera());
  ASSERT_TRUE(wait_poll(*map->relocalizer, out));
  ASSERT_TRUE(out.has_value());
  EXPECT_LT(position_error(out->pose_world_to_camera, truth), kRansacMetres);
  EXPECT_FALSE(map->relocalizer->poll_result(out));
}

TEST_F(SyntheticFloor, DroppingTheLastMapDuringASearchEndsCleanly) {
  auto map = std::make_shared<Map>();
  build_strip(scene, *map, -0.2, 0.2);
  std::weak_ptr<Relocalizer> relocalizer = map->relocalizer;
  auto frame = scene.render(view_at(0.0, -0.96), testing::test_camera());
  map->relocalizer->relocalize_async(map, frame, TooN::makeVector(0.0, 1.0, 0.0),
                                     testing::test_camera());
  map.reset();  // the queued search holds the map, and with it the relocaliser
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!relocalizer.expired() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(relocalizer.expired());
}

}  // namespace
}  // namespace slam
