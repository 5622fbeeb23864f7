// Cost of one bundle-adjustment run as the mapper pays it: filling an adjuster from a window
// of key frames and solving it. Sizes: a local window (8 key frames, 4 fixed, 2,000 points,
// 10,000 measurements; also with 10% of them moved 30 pixels), a big local window (18 key
// frames, 6,000 points) and a global run (200 key frames, 20,000 points, 100,000 measurements).
// Counters: outer iterations, final RMS reprojection error (pixels) over the measurements kept, and
// the peak heap of one run (MB).
#include "sdk/vision/bundleadjuster/bundle_adjuster.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

namespace {

// Heap accounting for the peak-memory counter: every allocation carries its size in front.
std::atomic<long long> heap_now{0};
std::atomic<long long> heap_peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const long long now =
      heap_now.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  heap_now.fetch_sub(static_cast<long long>(*static_cast<size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  return counted_alloc(size);
}
void* operator new[](size_t size) {
  return counted_alloc(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* pointer) noexcept {
  counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  counted_free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
  counted_free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
  counted_free(pointer);
}

namespace {

using bundleadjuster::BundleAdjuster;
using bundleadjuster::testing::SyntheticOptions;
using bundleadjuster::testing::SyntheticProblem;

// The mapper adjusts maps that earlier runs already refined: the start is off by about a
// pixel (the newest key frame and points as tracking and triangulation placed them), and the
// measurements carry half a pixel of noise.
SyntheticOptions window(int cameras, int fixed, int points, int cameras_per_point) {
  SyntheticOptions options;
  options.cameras = cameras;
  options.fixed_cameras = fixed;
  options.points = points;
  options.cameras_per_point = cameras_per_point;
  options.pose_translation_noise = 0.003;
  options.pose_rotation_noise = 0.001;
  options.point_noise = 0.005;
  options.pixel_noise = 0.5;
  return options;
}

// A start some five pixels off, for the cost of a run that has further to go.
SyntheticOptions far_start(SyntheticOptions options) {
  options.pose_translation_noise = 0.02;
  options.pose_rotation_noise = 0.005;
  options.point_noise = 0.03;
  return options;
}

template <int N>
double rms_reprojection_error(const BundleAdjuster<N>& adjuster, const SyntheticProblem& problem) {
  std::vector<std::vector<bool>> removed(problem.true_poses.size());
  for (auto& row : removed) row.assign(problem.true_points.size(), false);
  for (const auto& [camera, point] : adjuster.removed_measurements()) removed[camera][point] = true;
  double sum = 0.0;
  int count = 0;
  for (const auto& m : problem.measurements) {
    if (removed[m.camera_id][m.point_id]) continue;
    TooN::Matrix<2> derivative;
    const TooN::Vector<2> error =
        problem.camera.project(
            adjuster.camera_pose(m.camera_id) * adjuster.point_position(m.point_id), derivative) -
        m.pixel;
    sum += error * error;
    ++count;
  }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

template <int N>
void run(benchmark::State& state, const SyntheticOptions& options, double outlier_share = 0) {
  SyntheticProblem problem = bundleadjuster::testing::make_synthetic_problem(options);
  // Every k-th measurement moved 30 pixels: gross mismatches the robust cost must reject.
  if (outlier_share > 0) {
    const int every = static_cast<int>(1.0 / outlier_share);
    for (size_t i = 0; i < problem.measurements.size(); i += every) {
      problem.measurements[i].pixel += TooN::makeVector(30.0, 0.0);
    }
  }
  const bundleadjuster::SolverSettings settings = bundleadjuster::testing::shipped_settings();
  for (auto _ : state) {
    BundleAdjuster<N> adjuster(-1, settings);
    bundleadjuster::testing::fill_adjuster(adjuster, problem);
    benchmark::DoNotOptimize(adjuster.solve());
  }

  // One more run, untimed, for the counters.
  const long long base = heap_now.load();
  heap_peak.store(base);
  BundleAdjuster<N> adjuster(-1, settings);
  bundleadjuster::testing::fill_adjuster(adjuster, problem);
  const int result = adjuster.solve();
  state.counters["peak_MB"] = static_cast<double>(heap_peak.load() - base) / (1024.0 * 1024.0);
  state.counters["iterations"] = adjuster.iteration_count();
  state.counters["result"] = result;
  state.counters["rms_px"] = rms_reprojection_error(adjuster, problem);
  state.counters["measurements"] = static_cast<double>(problem.measurements.size());
}

void BM_LocalWindow(benchmark::State& state) {
  run<6>(state, window(8, 4, 2000, 5));
}
void BM_LocalWindowFocal(benchmark::State& state) {
  run<7>(state, window(8, 4, 2000, 5));
}
void BM_LocalWindowFarStart(benchmark::State& state) {
  run<6>(state, far_start(window(8, 4, 2000, 5)));
}
void BM_LocalWindowOutliers(benchmark::State& state) {
  run<6>(state, window(8, 4, 2000, 5), 0.1);
}
void BM_BigLocalWindow(benchmark::State& state) {
  run<6>(state, window(18, 4, 6000, 5));
}
void BM_GlobalRun(benchmark::State& state) {
  run<6>(state, window(200, 2, 20000, 5));
}

BENCHMARK(BM_LocalWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalWindowFocal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalWindowFarStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalWindowOutliers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigLocalWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
