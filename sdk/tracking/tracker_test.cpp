#include "sdk/tracking/tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/global_state.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/tracking/testing/planar_scene.h"

namespace slam {
namespace {

using testing::PlanarScene;
using testing::test_camera;

TooN::SE3<double> facing(double x, double y, double z) {
  return PlanarScene::facing_pose(TooN::makeVector(x, y, z));
}

double position_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  const TooN::Vector<3> ca = -(a.get_rotation().inverse() * a.get_translation());
  const TooN::Vector<3> cb = -(b.get_rotation().inverse() * b.get_translation());
  return TooN::norm(ca - cb);
}

bool pose_finite(const TooN::SE3<double>& p) {
  const TooN::Vector<6> l = p.ln();
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(l[i])) return false;
  return true;
}

// A mapper stand-in that records what the tracker hands over.
class RecordingMapper : public TrackerMapperLink {
 public:
  std::shared_ptr<Map> published;
  KeyframeSettings settings;
  std::size_t queue = 0;
  bool accept = true;
  std::vector<TooN::SE3<double>> keyframes;
  std::vector<std::size_t> keyframe_measurement_counts;
  int statistics = 0;
  std::vector<int> removals;

  std::shared_ptr<Map> published_map() override { return published; }
  std::size_t keyframe_queue_size() override { return queue; }
  bool keyframe_queue_empty() override { return queue == 0; }
  KeyframeSettings keyframe_settings() override { return settings; }
  bool add_keyframe(const KeyFrame& k, const std::vector<Measurement>& m,
                    const std::vector<SIFT::DetectedCorner>&, bool) override {
    if (!accept) return false;
    keyframes.push_back(k.pose);
    keyframe_measurement_counts.push_back(m.size());
    return true;
  }
  void request_point_update(int, const TooN::Vector<3>&) override {}
  void request_point_statistics(int, float, float, int, int) override { ++statistics; }
  void request_point_removal(int id) override { removals.push_back(id); }
};

class TrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vision::global_config.set_string("slam.tracker.ssd_threshold", "32768");
    scene_ = new PlanarScene(17);
    std::vector<TooN::SE3<double>> poses;
    for (double x : {-0.3, 0.0, 0.3})
      for (double y : {-0.15, 0.15}) poses.push_back(facing(x, y, -2.0));
    map_ = new Map(*scene_->build_map(poses, test_camera(), 1200, 3));
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete map_;
  }

  std::shared_ptr<Map> map_copy() const { return std::make_shared<Map>(*map_); }

  TrackingResult track(Tracker& tracker, const TooN::SE3<double>& true_pose, double dt = 1.0 / 30,
                       TrackerMapperLink* mapper = nullptr) {
    return tracker.track(scene_->render_pyramid(true_pose, test_camera()),
                         TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt, std::nullopt,
                         test_camera(), dt, true, mapper);
  }

  static PlanarScene* scene_;
  static Map* map_;
};

PlanarScene* TrackerTest::scene_ = nullptr;
Map* TrackerTest::map_ = nullptr;

TEST_F(TrackerTest, FollowsARenderedTrajectoryWithBoundedError) {
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, facing(-0.25, -0.1, -1.95));
  for (int i = 0; i < 30; ++i) {
    const double s = i / 29.0;
    const TooN::SE3<double> truth =
        TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.05 * s, -0.08 * s, 0.03 * s)) *
        facing(-0.25 + 0.5 * s, -0.1 + 0.2 * s, -1.95 + 0.2 * s);
    const TrackingResult r = track(tracker, truth);
    SCOPED_TRACE(i);
    EXPECT_TRUE(r.tracked);
    EXPECT_GT(r.num_inliers, 40);
    EXPECT_LT(position_error(tracker.pose(), truth), 0.01);
  }
  EXPECT_EQ(tracker.good_frame_count(), 30);
}

}  // namespace
}  // namespace slam
