// What finding a lost camera again costs against a map of 100 key frames over a textured
// floor (about 150 indexed corners each, 640 x 480): the synchronous descriptor search (frame
// corners, descriptors, index queries and RANSAC), the template comparison with every key
// frame and the pose from the best one, and indexing one more key frame into the relocaliser.
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <vector>

#include "sdk/mapping/map.h"
#include "sdk/mapping/relocalization_pose.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/testing/floor_scene.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/key_frame_template.h"
#include "sdk/vision/pyramid.h"

namespace {

constexpr int kGrid = 10;  // kGrid x kGrid key frames
constexpr int kCornersPerKeyFrame = 150;

TooN::SE3<double> view_at(double x, double z) {
  return slam::testing::look_at(TooN::makeVector(x, 1.2, z), TooN::makeVector(x, 0.0, z + 1.0));
}

TooN::SE3<double> grid_pose(int i) {
  return view_at(-1.5 + 3.0 * (i % kGrid) / (kGrid - 1), -2.0 + 2.0 * (i / kGrid) / (kGrid - 1));
}

struct Scene {
  slam::testing::FloorScene floor{7};
  std::shared_ptr<slam::Map> map = std::make_shared<slam::Map>();
  // The frame: between grid poses, turned a little.
  TooN::SE3<double> frame_pose =
      TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.02, 0.05, 0.0)) *
      view_at(0.1, -0.95);
  std::shared_ptr<SIFT::Pyramid> frame = floor.render(frame_pose, slam::testing::test_camera());

  // Key frames 0 .. count - 1 of the grid, indexed.
  explicit Scene(int count) {
    for (int i = 0; i < count; ++i) {
      const int id =
          floor.add_keyframe(*map, grid_pose(i), slam::testing::test_camera(), kCornersPerKeyFrame);
      map->relocalizer->add_keyframe(*map, id);
    }
  }
};

const Scene& full_scene() {
  static const Scene scene(kGrid * kGrid);
  return scene;
}

std::shared_ptr<SIFT::Pyramid> fresh_copy(const SIFT::Pyramid& source) {
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->allocate_levels(source.levels[0].image.width, source.levels[0].image.height);
  pyramid->set_image(source.levels[0].image);
  return pyramid;
}

void BM_RelocalizeSynchronously(benchmark::State& state) {
  const Scene& scene = full_scene();
  int found = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<SIFT::Pyramid> frame = fresh_copy(*scene.frame);
    state.ResumeTiming();
    const auto result = scene.map->relocalizer->relocalize(
        *scene.map, *frame, TooN::makeVector(0.0, 1.0, 0.0), slam::testing::test_camera());
    found += result.has_value();
    ++runs;
  }
  state.counters["found"] = static_cast<double>(found) / runs;
  state.counters["index_bytes"] = scene.map->relocalizer->memory_size();
}
BENCHMARK(BM_RelocalizeSynchronously)->Unit(benchmark::kMillisecond);

// The frame's template against every key frame's, then the pose from the best match.
void BM_TemplateMatchAllKeyFrames(benchmark::State& state) {
  const Scene& scene = full_scene();
  for (auto _ : state) {
    const slam::KeyFrameTemplate frame_template(scene.frame->levels[4].image, 2.8284);
    double best_score = std::numeric_limits<double>::infinity();
    const slam::KeyFrame* best = nullptr;
    TooN::Matrix<2> best_rotation = TooN::Identity;
    TooN::Vector<2> best_translation = TooN::Zeros;
    for (const slam::KeyFrame& k : scene.map->keyframes) {
      TooN::Matrix<2> rotation = TooN::Identity;
      TooN::Vector<2> translation = TooN::Zeros;
      const double score = frame_template.align(*k.relocalization_template, rotation, translation);
      if (score < best_score) {
        best_score = score;
        best = &k;
        best_rotation = rotation;
        best_translation = translation;
      }
    }
    benchmark::DoNotOptimize(
        slam::estimate_relocalization_pose(best_rotation, best_translation, *best));
  }
  state.counters["keyframes"] = static_cast<double>(scene.map->keyframes.size());
}
BENCHMARK(BM_TemplateMatchAllKeyFrames)->Unit(benchmark::kMillisecond);

// One more key frame into an index that holds 99: its corners described and each checked
// against the records of the same point before it is added.
void BM_IndexOneKeyFrame(benchmark::State& state) {
  static const Scene base(kGrid * kGrid - 1);
  slam::testing::FloorScene floor(7);
  // Made and dropped while the clock is paused: freeing a whole index is not the cost here.
  std::unique_ptr<slam::Map> map;
  for (auto _ : state) {
    state.PauseTiming();
    map = std::make_unique<slam::Map>(*base.map);
    map->relocalizer = std::make_shared<slam::Relocalizer>();
    map->relocalizer->add_map(*map);
    const int id = floor.add_keyframe(*map, grid_pose(kGrid * kGrid - 1),
                                      slam::testing::test_camera(), kCornersPerKeyFrame);
    state.ResumeTiming();
    map->relocalizer->add_keyframe(*map, id);
  }
}
BENCHMARK(BM_IndexOneKeyFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
