// What the background mapper costs: publishing a snapshot of a map of 200 key frames and 20,000
// points (warm, with retired snapshots to copy into, and cold, every copy in fresh pages), one
// 640x480 key frame joining a map of 50 rendered key frames (adjustment runs excluded), the
// frame thread's two calls, and the memory a long orbit of 1,000 key frames keeps.
#include "sdk/mapping/mapper.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/snapshot_pool.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

using slam::KeyFrame;
using slam::Map;
using slam::Mapper;

const Map& large_map() {
  static const Map map = [] {
    Map m;
    slam::testing::build_ring_map(m, 200, 20000, 4, 2024);
    return m;
  }();
  return map;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Publication as the worker does it on every loop iteration, with the tracker holding the
// snapshot before the latest.
void publish_loop(benchmark::State& state, bool cold) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  if (cold) m.snapshot_pool = slam::SnapshotPool::create(0);
  mapper.set_map(std::make_shared<Map>(large_map()), false, false);
  m.publish_map();
  std::shared_ptr<Map> reader = mapper.published_map();
  for (auto _ : state) {
    m.publish_map();
    if (cold) {
      state.PauseTiming();
      reader = mapper.published_map();
      malloc_trim(0);  // freed pages go back: the next copy faults them in again
      state.ResumeTiming();
    } else {
      reader = mapper.published_map();
    }
  }
  state.counters["keyframes"] = static_cast<double>(reader->keyframes.size());
  state.counters["points"] = static_cast<double>(reader->points.size());
}

void BM_PublishMapWarm(benchmark::State& state) {
  publish_loop(state, false);
}
BENCHMARK(BM_PublishMapWarm)->Unit(benchmark::kMillisecond);

void BM_PublishMapCold(benchmark::State& state) {
  publish_loop(state, true);
}
BENCHMARK(BM_PublishMapCold)->Unit(benchmark::kMillisecond);

// The copy the map model makes on its own into fresh pages, for comparison.
void BM_CopyMapCold(benchmark::State& state) {
  for (auto _ : state) {
    Map copy(large_map());
    benchmark::DoNotOptimize(copy.points.data());
    state.PauseTiming();
    { Map gone = std::move(copy); }
    malloc_trim(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyMapCold)->Unit(benchmark::kMillisecond);

// A camera on a circle of the given radius 1.5 m above a textured floor at z = 2 (seen looking
// along +z), tilted slightly towards the circle's centre.
TooN::SE3<double> orbit_pose(double angle, double radius) {
  const TooN::Vector<3> centre =
      TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), 0.0);
  const TooN::SO3<double> tilt(
      TooN::makeVector(0.05 * std::sin(angle), -0.05 * std::cos(angle), 0.0));
  const TooN::SE3<double> camera_to_world(tilt, centre);
  return camera_to_world.inverse();
}

struct PlaneScene {
  vision::testing::TexturedPlane plane{TooN::makeVector(-4.0, -4.0, 2.0),
                                       TooN::makeVector(1.0, 0.0, 0.0),
                                       TooN::makeVector(0.0, 1.0, 0.0), 9};
  vision::CameraModel camera = slam::testing::test_camera();

  PlaneScene() { plane.texel_m = 0.008; }

  KeyFrame keyframe(const TooN::SE3<double>& pose, bool fixed, double time) const {
    return KeyFrame(pose, camera, vision::testing::render_plane_pyramid(plane, camera, pose), fixed,
                    pose.get_rotation() * TooN::makeVector(0.0, 0.0, 9.81), time);
  }
};

// Points on the floor, each measured in the (at most) max_views key frames nearest to it that
// see it, as a tracker's map holds them.
void add_floor_points(Map& map, int count, int max_views, double extent, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(-extent, extent);
  for (int i = 0; i < count; ++i) {
    const TooN::Vector<3> position = TooN::makeVector(coordinate(random), coordinate(random), 2.0);
    std::vector<std::pair<double, int>> seen_by;  // (squared distance, key-frame id)
    for (const KeyFrame& k : map.keyframes) {
      const TooN::Vector<2> pixel = k.camera.project(k.pose * position);
      if (pixel[0] > 8 && pixel[1] > 8 && pixel[0] < 631 && pixel[1] < 471) {
        seen_by.emplace_back(TooN::norm_sq(k.camera_centre() - position), k.id);
      }
    }
    if (seen_by.size() < 2) continue;
    std::sort(seen_by.begin(), seen_by.end());
    const int p = map.add_point(slam::MapPoint(position));
    for (std::size_t v = 0; v < seen_by.size() && v < static_cast<std::size_t>(max_views); ++v) {
      slam::testing::measure(map, seen_by[v].second, p);
    }
  }
}

void BM_ProcessKeyFrame(benchmark::State& state) {
  slam::testing::ScopedGlobalConfig config_scope;
  vision::global_config.load_builtin_profile("Vexel");
  const PlaneScene scene;
  Map base;
  // 50 key frames around a circle of radius 1 m and 4,000 floor points seen in up to 8 each.
  for (int i = 0; i < 50; ++i) {
    base.add_keyframe(scene.keyframe(orbit_pose(2 * M_PI * i / 50, 1.0), i == 0, i));
  }
  add_floor_points(base, 4000, 8, 2.0, 5);
  std::vector<KeyFrame> arriving;
  for (int i = 0; i < 8; ++i) {
    arriving.push_back(scene.keyframe(orbit_pose(2 * M_PI * (i + 0.5) / 50, 1.0), false, 60));
  }

  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  // Adjustment runs are measured on their own.
  m.hooks.bundle_adjust = [](Mapper::Impl&, int, int, bool, bool) { return 0; };
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mapper.set_map(std::make_shared<Map>(base), false, false);
    m.last_keyframe_id = base.keyframes.back().id;
    const KeyFrame& k = arriving[next++ % arriving.size()];
    mapper.add_keyframe(k, slam::testing::measurements_in_view(base, k, 400), {}, false);
    state.ResumeTiming();
    m.process_keyframe();
  }
}
BENCHMARK(BM_ProcessKeyFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// The frame thread's side: handing over a key frame with the tracker's lists, and taking the
// published snapshot, against a running worker.
void BM_AddKeyFrame(benchmark::State& state) {
  const PlaneScene scene;
  const KeyFrame k = scene.keyframe(orbit_pose(0.0, 0.3), false, 0);
  std::vector<slam::Measurement> measurements(300);
  std::vector<Mapper::CornerPair> pairs(150);
  Mapper mapper;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mapper.add_keyframe(k, measurements, pairs, false);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (mapper.keyframe_queue().size() > 64) {
      while (!mapper.keyframe_queue().empty()) mapper.keyframe_queue().pop();
    }
  }
}
BENCHMARK(BM_AddKeyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PublishedMap(benchmark::State& state) {
  Mapper mapper;
  mapper.set_map(std::make_shared<Map>(large_map()), false, true);
  for (auto _ : state) {
    std::shared_ptr<Map> snapshot = mapper.published_map();
    benchmark::DoNotOptimize(snapshot.get());
  }
}
BENCHMARK(BM_PublishedMap)->Unit(benchmark::kMicrosecond);

// 1,000 key frames of a slow orbit through the worker's own loop steps; reports the largest
// memory estimate, the limit and the heap's peak growth.
void BM_LongOrbitMemory(benchmark::State& state) {
  slam::testing::ScopedGlobalConfig config_scope;
  vision::global_config.load_builtin_profile("Vexel");
  // The memory budget, not the key-frame count, is what culling must keep to here.
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "2000");
  const PlaneScene scene;
  for (auto _ : state) {
    const std::size_t heap_before = heap_in_use();
    std::size_t heap_peak = heap_before;
    int estimate_peak = 0;
    {
      Mapper mapper;
      Mapper::Impl& m = mapper.impl();
      auto map = std::make_shared<Map>();
      map->add_keyframe(scene.keyframe(orbit_pose(0, 0.4), true, 0));
      map->add_keyframe(scene.keyframe(orbit_pose(0.01, 0.4), false, 0.1));
      add_floor_points(*map, 300, 8, 1.2, 3);
      mapper.set_map(map, false, false);
      m.publish_map();
      std::shared_ptr<Map> reader = mapper.published_map();
      for (int i = 2; i < 1002; ++i) {
        const KeyFrame k = scene.keyframe(orbit_pose(0.01 * i, 0.4), false, 0.1 * i);
        mapper.add_keyframe(k, slam::testing::measurements_in_view(*reader, k, 300), {}, false);
        m.process_keyframe();
        m.publish_map();
        reader = mapper.published_map();
        estimate_peak = std::max(estimate_peak, mapper.memory_estimate());
        heap_peak = std::max(heap_peak, heap_in_use());
      }
      state.counters["limit_MB"] = mapper.max_size_bytes() / 1e6;
      state.counters["keyframes_kept"] = static_cast<double>(reader->keyframes.size());
    }
    state.counters["estimate_peak_MB"] = estimate_peak / 1e6;
    state.counters["heap_peak_growth_MB"] = static_cast<double>(heap_peak - heap_before) / 1e6;
  }
}
BENCHMARK(BM_LongOrbitMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
