/*
 * Checks HomographyTracker on rendered views of one textured, tilted plane. Each test builds
 * pyramids with render_plane_pyramid for camera poses from pose_at, then drives start, track and
 * reset and reads the accessors. The cases are: tracking the start frame itself, start-corner
 * spacing and count, following a moving camera, a blank frame, an extreme start homography, and
 * reset. The last test runs without the fixture and checks the pixel-to-normalised homography
 * conversion against a direct pixel mapping.
 */
#include "sdk/vision/homography_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sdk/core/config_store.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/homography_scenes.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

using vision::testing::max_difference;
using vision::testing::normalised;

// The camera sits at c = (x, y, 0), so a world point p maps to R p - R c; yaw turns it about the y
// axis.
TooN::SE3<double> pose_at(double x, double y, double yaw) {
  // World to camera of a camera at (x, y, 0) turned about its vertical axis.
  const TooN::SO3<double> rotation(TooN::makeVector(0.0, yaw, 0.0));
  return TooN::SE3<double>(rotation, -(rotation * TooN::makeVector(x, y, 0.0)));
}

class HomographyTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seeds drand48 so that every run of a test sees the same random draws.
    srand48(3);
    // Empties the start-corner setting before each test; under it the second test expects 150
    // start corners, and later tests keep no limit set by an earlier one.
    vision::global_config.set_values("slam.homography_tracker.number_of_start_corners", {});
  }
  vision::CameraModel camera = vision::testing::plane_test_camera();
  vision::testing::TexturedPlane plane = vision::testing::tilted_plane(7);
};

TEST_F(HomographyTrackerTest, TrackingTheReferenceFrameItselfMatchesEveryStartCorner) {
  const auto frame = vision::testing::render_plane_pyramid(plane, camera, pose_at(0, 0, 0));
  HomographyTracker tracker;
  const TooN::Matrix<3> h0 = TooN::Data(1.1, 0.0, 0.01, 0.0, 0.9, -0.02, 0.0, 0.001, 1.0);
  // The start homography is deliberately not the identity, so the test can see that tracking a
  // frame against itself keeps whatever H it started with.
  tracker.start(frame, camera, h0);
  tracker.track(frame, camera);

  const int n = tracker.num_correspondences();
  ASSERT_GT(n, 100);
  EXPECT_LE(n, 150);
  for (int k = 0; k < n; ++k) {
    const vision::PointMatch& m = tracker.correspondences()[k];
    // Matches come out in start-corner order, and none is dropped, since the k-th correspondence
    // belongs to corner k.
    EXPECT_EQ(tracker.corner_indices()[k], k);
    EXPECT_TRUE(tracker.inliers()[k]);
    EXPECT_EQ(m.reference, m.current);
  }
  // Exact equality: no refinement step may move H when every match coincides with its reference
  // point.
  EXPECT_EQ(max_difference(tracker.homography(), h0), 0);
  EXPECT_EQ(static_cast<int>(tracker.inlier_correspondences().size()), n);
  EXPECT_EQ(tracker.reference_frame(), frame);
}

TEST_F(HomographyTrackerTest, StartCornersKeepTheirDistanceWithinALevelAndObeyTheLimit) {
  const auto frame = vision::testing::render_plane_pyramid(plane, camera, pose_at(0, 0, 0));
  HomographyTracker tracker;
  // Without a reference frame, the first track starts on this frame with H = identity; the second
  // one then produces the correspondences.
  tracker.track(frame, camera);  // starts on the frame
  tracker.track(frame, camera);
  const auto& pairs = tracker.inlier_correspondences();
  ASSERT_EQ(pairs.size(), 150u);
  for (std::size_t a = 0; a < pairs.size(); ++a) {
    for (std::size_t b = a + 1; b < pairs.size(); ++b) {
      const SIFT::DetectedCorner &p = pairs[a].first, &q = pairs[b].first;
      // Spacing is only required between corners of the same pyramid level, measured as Chebyshev
      // distance in that level's pixels.
      if (p.level != q.level) continue;
      EXPECT_GT(std::max(std::fabs(p.x - q.x), std::fabs(p.y - q.y)), 6.0f)
          << "corners " << a << " and " << b << " at level " << p.level;
    }
  }

  // The limit is read in start, so reset must run before the next track for the value 20 to take
  // effect.
  vision::global_config.set_string("slam.homography_tracker.number_of_start_corners", "20");
  tracker.reset();
  tracker.track(frame, camera);
  tracker.track(frame, camera);
  EXPECT_EQ(tracker.num_correspondences(), 20);
}

TEST_F(HomographyTrackerTest, FollowsARenderedPlaneWithASmallErrorScale) {
  const TooN::SE3<double> first = pose_at(0, 0, 0);
  HomographyTracker tracker;
  tracker.track(vision::testing::render_plane_pyramid(plane, camera, first), camera);
  for (int step = 1; step <= 8; ++step) {
    // Step 8 reaches x = 0.096, y = 0.032, yaw = 0.032, the pose used for the pixel check after
    // the loop.
    const TooN::SE3<double> pose = pose_at(0.012 * step, 0.004 * step, 0.004 * step);
    tracker.track(vision::testing::render_plane_pyramid(plane, camera, pose), camera);
    SCOPED_TRACE(step);
    ASSERT_GE(tracker.num_correspondences(), 100);
    const auto& flags = tracker.inliers();
    EXPECT_GE(std::count(flags.begin(), flags.end(), true), 90);
    EXPECT_GT(tracker.error_scale(), 0);
    EXPECT_LE(tracker.error_scale(), 1e-4);
    const TooN::Matrix<3> expected = vision::testing::plane_homography(plane, first, pose);
    // Homographies are only defined up to scale, so both are normalised before their entries are
    // compared.
    EXPECT_LT(max_difference(normalised(tracker.homography()), normalised(expected)), 2e-3);
  }
  // Pixel positions of the inlier pairs follow the true motion: level-0 displacement of the
  // last frame against the plane's homography.
  const TooN::Matrix<3> expected =
      vision::testing::plane_homography(plane, first, pose_at(0.096, 0.032, 0.032));
  for (const auto& pair : tracker.inlier_correspondences()) {
    const TooN::Vector<2> start =
        TooN::makeVector(SIFT::to_level_zero(pair.first.x, pair.first.level),
                         SIFT::to_level_zero(pair.first.y, pair.first.level));
    const TooN::Vector<3> moved = expected * camera.unproject(start);
    const TooN::Vector<2> predicted = camera.project(moved);
    const double x = SIFT::to_level_zero(pair.second.x, pair.second.level);
    const double y = SIFT::to_level_zero(pair.second.y, pair.second.level);
    // Half a pixel of the search level.
    const double tolerance = 0.5 * (1 << pair.second.level) + 0.5;
    EXPECT_NEAR(x, predicted[0], tolerance);
    EXPECT_NEAR(y, predicted[1], tolerance);
  }
}

TEST_F(HomographyTrackerTest, ABlankFrameLeavesTheHomographyUnchanged) {
  HomographyTracker tracker;
  tracker.track(vision::testing::render_plane_pyramid(plane, camera, pose_at(0, 0, 0)), camera);
  tracker.track(vision::testing::render_plane_pyramid(plane, camera, pose_at(0.01, 0, 0)), camera);
  ASSERT_GT(tracker.num_correspondences(), 4);
  const TooN::Matrix<3> before = tracker.homography();

  // A constant image offers no corners, so track finds fewer than 4 matches, which is the case
  // that leaves H untouched.
  vision::Image<unsigned char> blank(640, 480);
  for (int y = 0; y < blank.height; ++y) std::fill(blank.row(y), blank.row(y) + blank.width, 90);
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(blank);
  tracker.track(pyramid, camera);
  EXPECT_LT(tracker.num_correspondences(), 4);
  EXPECT_EQ(max_difference(tracker.homography(), before), 0);
  EXPECT_EQ(tracker.error_scale(), 0);
  for (bool flag : tracker.inliers()) EXPECT_FALSE(flag);
  EXPECT_TRUE(tracker.inlier_correspondences().empty());
}

TEST_F(HomographyTrackerTest, StrongZoomDropsEveryCorner) {
  const auto frame = vision::testing::render_plane_pyramid(plane, camera, pose_at(0, 0, 0));
  const auto other = vision::testing::render_plane_pyramid(plane, camera, pose_at(0.01, 0, 0));
  HomographyTracker tracker;
  // A factor of 40 in normalised coordinates predicts every start corner far outside the image, so
  // no search can succeed.
  tracker.start(frame, camera, TooN::Data(40.0, 0.0, 0.0, 0.0, 40.0, 0.0, 0.0, 0.0, 1.0));
  tracker.track(other, camera);
  EXPECT_EQ(tracker.num_correspondences(), 0);
  EXPECT_EQ(tracker.error_scale(), 0);
}

TEST_F(HomographyTrackerTest, ResetForgetsTheReferenceFrame) {
  HomographyTracker tracker;
  tracker.track(vision::testing::render_plane_pyramid(plane, camera, pose_at(0, 0, 0)), camera);
  tracker.reset();
  EXPECT_EQ(tracker.reference_frame(), nullptr);
  EXPECT_EQ(tracker.num_correspondences(), 0);
  EXPECT_EQ(max_difference(tracker.homography(), TooN::Identity), 0);
}

TEST(HomographyTrackerPixels, NormalisedHomographyOfAPixelHomographyMapsTheSamePoints) {
  const vision::CameraModel reference = vision::testing::plane_test_camera();
  const vision::CameraModel current =
      vision::CameraModel::from_intrinsics(320, 240, 260, 250, 160.5, 119.5, 0);
  // The last row is not (0, 0, 1), so the mapping is projective and the division by the third
  // coordinate matters.
  const TooN::Matrix<3> h_pixels = TooN::Data(0.5, 0.02, 3.0, -0.01, 0.52, 1.0, 1e-5, 2e-5, 1.0);
  const TooN::Matrix<3> h_normalised =
      HomographyTracker::normalised_from_pixel_homography(h_pixels, reference, current);
  const TooN::Vector<2> pixel = TooN::makeVector(100.0, 400.0);
  const TooN::Vector<3> through_pixels = h_pixels * TooN::makeVector(pixel[0], pixel[1], 1.0);
  const TooN::Vector<2> expected = TooN::makeVector(through_pixels[0] / through_pixels[2],
                                                    through_pixels[1] / through_pixels[2]);
  // The chain is: unproject with the reference camera, apply the normalised H, then project with
  // the current camera; for pixel (100, 400) it must land where h_pixels sends it.
  const TooN::Vector<2> got = current.project(h_normalised * reference.unproject(pixel));
  EXPECT_NEAR(got[0], expected[0], 1e-9);
  EXPECT_NEAR(got[1], expected[1], 1e-9);
}

}  // namespace
}  // namespace slam
