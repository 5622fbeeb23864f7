// Cost of one frame of the two-view initialiser while it tests for a second view: the
// homography tracker's step on a 640 x 480 frame, the motion count, the five-parameter pose
// refinement and the triangulation of every inlier.
#include "sdk/mapping/basic_initializer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sdk/core/camera_model.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

void BM_BasicInitializerFrame640x480(benchmark::State& state) {
  srand48(1);
  const vision::CameraModel camera = vision::testing::plane_test_camera();
  const vision::testing::TexturedPlane plane = vision::testing::tilted_plane(7);
  const TooN::Vector<3> gravity = TooN::makeVector(0.0, 1.0, 0.0);
  const TooN::Vector<3> still = TooN::makeVector(0.0, 0.0, 0.0);
  slam::BasicInitializer initializer;
  std::shared_ptr<SIFT::Pyramid> last;
  // Past the tracking-only frames, with enough motion for the pose step to run.
  for (int frame = 0; frame < 16; ++frame) {
    const TooN::SE3<double> pose(TooN::SO3<double>(), TooN::makeVector(-0.025 * frame, 0.0, 0.0));
    last = vision::testing::render_plane_pyramid(plane, camera, pose);
    initializer.process_frame(last, camera, gravity, still, 1 / 30.0);
  }
  bool accepted = false;
  for (auto _ : state) {
    accepted = initializer.process_frame(last, camera, gravity, still, 1 / 30.0).has_value();
  }
  state.counters["pairs"] = static_cast<double>(initializer.corner_pairs().size());
  state.counters["accepted"] = accepted;
  if (initializer.num_restarts() != 1) state.SkipWithError("the initialiser restarted");
}
BENCHMARK(BM_BasicInitializerFrame640x480)->Unit(benchmark::kMillisecond);

}  // namespace
