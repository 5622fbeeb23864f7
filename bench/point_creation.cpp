// Point creation for a new key frame as the mapper runs it: a 640 x 480 view of a textured
// floor against its nearest key frame, the new points then searched in the five other key
// frames that overlap it. Both pyramids are fresh in every run (corners detected, grids
// built), as for a key frame just taken and a neighbour whose corners left the cache; making
// them and copying the map are not timed.
#include "sdk/mapping/point_creation.h"

#include <benchmark/benchmark.h>

#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

struct Scene {
  slam::Map map;
  std::vector<std::shared_ptr<SIFT::Pyramid>> views;  // by key-frame index
};

const Scene& scene() {
  static const Scene s = [] {
    Scene result;
    const vision::testing::TexturedPlane floor = vision::testing::floor_plane(7, 8.0, 128);
    for (double x : {-0.6, -0.4, -0.2, 0.0, 0.2, 0.4, 0.6}) {
      const TooN::SE3<double> pose =
          slam::testing::look_at(TooN::makeVector(x, 1.5, -1.5), TooN::makeVector(x / 3, 0.0, 0.0));
      const int id = result.map.add_keyframe(slam::testing::make_keyframe(
          pose, vision::testing::render_plane_pyramid(floor, slam::testing::test_camera(), pose)));
      result.views.push_back(result.map.keyframe_by_id(id).pyramid);
    }
    for (double x = -0.4; x <= 0.41; x += 0.2) {
      for (double z = -0.4; z <= 0.41; z += 0.2) {
        const int id = result.map.add_point(slam::MapPoint(TooN::makeVector(x, 0.0, z)));
        for (const slam::KeyFrame& k : result.map.keyframes) {
          slam::testing::measure(result.map, k.id, id);
        }
      }
    }
    return result;
  }();
  return s;
}

std::shared_ptr<SIFT::Pyramid> fresh(const SIFT::Pyramid& from) {
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(from.levels[0].view);
  return pyramid;
}

void BM_CreatePointsForNewKeyFrame(benchmark::State& state) {
  const Scene& s = scene();
  slam::PointCreationParameters parameters;
  parameters.epipolar_ssd_threshold = 30000;
  parameters.epipolar_ssd_const_term_threshold = 1600;
  parameters.epipolar_validation_const_term_threshold = 2000;
  parameters.epipolar_validation_relative_threshold = 0.8;
  parameters.epipolar_validation_ssd_threshold = 25000;
  parameters.nearest_keyframe_min_overlap = 0.25;
  slam::PointSearchSettings& search = slam::point_search_settings();
  search.const_term_threshold = 1000;
  search.relative_threshold = 0.8;
  search.ssd_threshold = 15000;
  int created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    slam::Map map(s.map);
    for (std::size_t i = 0; i < map.keyframes.size(); ++i)
      map.keyframes[i].pyramid = fresh(*s.views[i]);
    state.ResumeTiming();
    created = slam::create_points_between_keyframes(parameters, map, map.keyframes[4],
                                                    map.keyframes[3].id, 1, true);
  }
  state.counters["points"] = created;
}
BENCHMARK(BM_CreatePointsForNewKeyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
