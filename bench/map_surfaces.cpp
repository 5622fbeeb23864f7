// Surface analysis of a map after a mapper step: plane detection over 5,000 points (a floor
// of 3,000, a wall of 1,200 and 800 scattered, seen by a ring of key frames) and tensor voting
// for every point of 5,000 on a wavy surface (tree rebuild, votes and eigen-analysis).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "sdk/mapping/map.h"
#include "sdk/mapping/tensor_voting.h"
#include "sdk/mapping/testing/map_builder.h"

namespace {

// Places count key frames evenly on a circle of radius 3 at the given height, all looking at the
// origin; 20 gives 18 degrees between neighbours.
void add_ring(slam::Map& map, int count, double height) {
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    map.add_keyframe(slam::testing::make_keyframe(slam::testing::look_at(
        TooN::makeVector(3 * std::cos(a), height, 3 * std::sin(a)), TooN::Zeros)));
  }
}

// Measures the new point in three consecutive key frames from first, wrapping, e.g. first 19 of 20
// gives 19, 0 and 1.
void add_measured_point(slam::Map& map, const TooN::Vector<3>& position, int first) {
  const int id = map.add_point(slam::MapPoint(position));
  const int count = static_cast<int>(map.keyframes.size());
  for (int v = 0; v < 3; ++v) slam::testing::measure(map, (first + v) % count, id);
}

const slam::Map& plane_map() {
  static const slam::Map map = [] {
    slam::Map m;
    add_ring(m, 20, 2.0);
    std::mt19937 random(4);
    std::uniform_real_distribution<double> unit(-1, 1), noise(-0.01, 0.01);
    // Floor points lie within 0.01 of y = 0, spread over -1 to 1 in x and z.
    for (int i = 0; i < 3000; ++i)
      add_measured_point(m, TooN::makeVector(unit(random), noise(random), unit(random)), i);
    for (int i = 0; i < 1200; ++i) {
      // Wall points sit within 0.01 of x = 1.5, with y from 0 to 1.
      add_measured_point(
          m, TooN::makeVector(1.5 + noise(random), 0.5 + 0.5 * unit(random), unit(random)), i);
    }
    for (int i = 0; i < 800; ++i) {
      add_measured_point(m, TooN::makeVector(unit(random), 1 + unit(random), unit(random)), i);
    }
    return m;
  }();
  return map;
}

void BM_PlaneDetection(benchmark::State& state) {
  std::size_t planes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is made with timing paused, so each detection starts from the same map without the
    // previous run's planes.
    slam::Map map(plane_map());
    state.ResumeTiming();
    map.plane_finder.detect(TooN::makeVector(0.0, -1.0, 0.0), 0);
    planes = map.planes.size();
  }
  state.counters["planes"] = static_cast<double>(planes);
}
BENCHMARK(BM_PlaneDetection)->Unit(benchmark::kMillisecond);

const slam::Map& surface_map() {
  static const slam::Map map = [] {
    slam::Map m;
    add_ring(m, 20, 2.0);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 5000; ++i) {
      const double x = unit(random), z = unit(random);
      // Heights follow 0.1 sin(3x) cos(2z), e.g. x = 0.5, z = 0 gives about 0.0997.
      add_measured_point(m, TooN::makeVector(x, 0.1 * std::sin(3 * x) * std::cos(2 * z), z), i);
    }
    return m;
  }();
  return map;
}

void BM_TensorVoting(benchmark::State& state) {
  const slam::Map& map = surface_map();
  slam::PointTree tree;
  int normals = 0;
  for (auto _ : state) {
    // The tree rebuild is inside the timed region on purpose, as part of each analysis.
    tree.rebuild(map.points);
    slam::TensorVotingContext context(tree, map.points);
    normals = 0;
    for (int j = 0; j < static_cast<int>(map.points.size()); ++j) {
      // Each point's votes start from the identity tensor.
      slam::Tensor tensor = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      slam::accumulate_tensor_votes(context, j, tensor);
      slam::TensorEigen eigen;
      slam::tensor_eigenvalues(eigen, tensor);
      // A point counts as having a normal when its eigenvalue gap exceeds the context threshold;
      // the count is reset each iteration, so it reports one pass.
      normals += eigen.gap > context.confidence_threshold;
    }
  }
  state.counters["normals"] = normals;
}
BENCHMARK(BM_TensorVoting)->Unit(benchmark::kMillisecond);

}  // namespace
