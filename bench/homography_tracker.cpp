// Cost of one homography-tracker step on a 640 x 480 frame with 150 start corners: template
// warps, the window searches, sub-pixel alignment and the 41 refinement steps. The plane is
// rendered with a rich texture and the frame moved by a few pixels, as between camera frames.
#include "sdk/vision/homography_tracker.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sdk/core/camera_model.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

void BM_HomographyTrackerStep640x480(benchmark::State& state) {
  srand48(1);
  const vision::CameraModel camera = vision::testing::plane_test_camera();
  const vision::testing::TexturedPlane plane = vision::testing::tilted_plane(7);
  const auto first = vision::testing::render_plane_pyramid(plane, camera, TooN::SE3<double>());
  const TooN::SE3<double> moved(TooN::SO3<double>(TooN::makeVector(0.0, 0.01, 0.0)),
                                TooN::makeVector(-0.03, 0.0, 0.0));
  const auto second = vision::testing::render_plane_pyramid(plane, camera, moved);
  slam::HomographyTracker tracker;
  tracker.track(first, camera);
  for (auto _ : state) {
    tracker.track(second, camera);
    benchmark::DoNotOptimize(tracker.homography());
  }
  state.counters["matches"] = tracker.num_correspondences();
  if (tracker.num_correspondences() < 100) state.SkipWithError("too few matches");
}
BENCHMARK(BM_HomographyTrackerStep640x480)->Unit(benchmark::kMillisecond);

}  // namespace
