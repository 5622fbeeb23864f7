#include "sdk/mapping/relocalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/single_task_worker.h"
#include "sdk/vision/lsh_index.h"
#include "sdk/vision/orb_descriptor.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

// The index is culled only past this size, and past the culling factor times its size after
// the last culling, so the rebuild cost is spread over many key frames.
constexpr std::size_t kCullingFloorBytes = 1 << 20;
// Counted for the relocaliser's own state in memory_size().
constexpr int kOwnStateBytes = 536;
// Point ids are 16-bit, so a set of this many bits covers every id a map can issue.
constexpr int kPointIdCount = Map::kMaxPointId + 1;
// Frame corners are spread over this grid before they are described.
constexpr int kGridColumns = 5, kGridRows = 3;

LSHIndex make_index() {
  vision::ConfigStore& config = vision::global_config;
  const int tables = config.get_int("slam.relocalizer.lsh.num_tables", 16);
  const int key_bits = config.get_int("slam.relocalizer.lsh.table_key_bits", 16);
  const int radius = config.get_int("slam.relocalizer.lsh.probe_radius", 1);
  try {
    return LSHIndex(tables, key_bits, radius);
  } catch (const std::invalid_argument& e) {
    // A bad downloaded setting must not stop every map from being made.
    std::cerr << "Relocalizer: " << e.what() << "; using 16 tables of 16 bits, radius 1"
              << std::endl;
    return LSHIndex(16, 16, 1);
  }
}

// Removed points as a map sees them: only ids its table marks as removed. Ids past its
// table were issued after this snapshot was taken and are live elsewhere, so they must not
// count as removed when an older snapshot drives a purge; nor may ids the map gave out again
// (reissued), which may name new points in newer snapshots.
void removed_points_of(const Map& map, LSHIndex::RemovedPoints& out,
                       const LSHIndex::RemovedPoints* reissued = nullptr) {
  out.reset(kPointIdCount);
  const int n = std::min<int>(static_cast<int>(map.point_index.size()), kPointIdCount);
  for (int id = 0; id < n; ++id) {
    if (map.point_index[id] >= 0) continue;
    if (reissued != nullptr && reissued->contains(id)) continue;
    out.set(id);
  }
}

// The key frame that measures the most of the given points (the first one on ties).
int keyframe_with_most(const Map& map, const std::vector<int>& point_ids) {
  std::vector<int> votes(map.keyframes.size(), 0);
  for (int id : point_ids) {
    const MapPoint* point = map.point_by_id(id);
    if (point == nullptr) continue;
    for (const Observation& o : point->observations) {
      if (o.keyframe_index < votes.size()) ++votes[o.keyframe_index];
    }
  }
  if (votes.empty()) return -1;
  const auto best = std::max_element(votes.begin(), votes.end());
  return map.keyframes[best - votes.begin()].id;
}

}  // namespace

vision::PoseCorrespondence make_relocalization_correspondence(const SIFT::DetectedCorner& corner,
                                                              const TooN::Vector<3>& world_point,
                                                              int distance, int falloff,
                                                              const vision::CameraModel& camera) {
  const double scale = std::ldexp(1.0, corner.level);
  const TooN::Vector<2> pixel =
      TooN::makeVector(corner.x * scale + (scale - 1) / 2, corner.y * scale + (scale - 1) / 2);
  vision::PoseCorrespondence c;
  c.world_point = world_point;
  c.bearing = TooN::unit(camera.unproject(pixel));
  c.scale = scale * scale;
  // Integer division on purpose: the weight falls in steps of whole falloffs.
  c.weight = std::exp(static_cast<double>(-distance / std::max(falloff, 1)));
  return c;
}

struct Relocalizer::Impl {
  std::mutex mutex;  // guards index, computer and culling_baseline
  LSHIndex index;
  std::size_t culling_baseline = 0;
  vision::SURF::Computer<32> computer;
  LSHIndex::RemovedPoints removed;
  // Ids whose records were dropped so that the map could give them out again.
  LSHIndex::RemovedPoints reissued;
  RandomSource random;
  // Last, so it is stopped first: a running search still finds the index in place.
  SingleTaskWorker<std::optional<Result>> worker;

  explicit Impl(RandomSource random_source)
      : index(make_index()), random(std::move(random_source)) {
    if (!random) random = [] { return static_cast<unsigned>(std::rand()); };
    reissued.reset(kPointIdCount);
  }

  void add_keyframe(Map& map, int keyframe_id, bool skip_culling);
  std::optional<Result> relocalize(const Map& map, SIFT::Pyramid& frame, const TooN::Vector<3>& up,
                                   const vision::CameraModel& camera);
};

void Relocalizer::Impl::add_keyframe(Map& map, int keyframe_id, bool skip_culling) {
  vision::ConfigStore& config = vision::global_config;
  const int max_features = config.get_int("slam.relocalizer.max_features_per_point", -1);
  const int block_distance = config.get_int("slam.relocalizer.block_distance", 65);
  const double culling_factor = config.get_double("slam.relocalizer.force_culling_factor", 1.25);

  std::lock_guard<std::mutex> lock(mutex);
  if (!skip_culling) {
    const std::size_t size = index.memory_size();
    if (size > kCullingFloorBytes && size > culling_factor * culling_baseline) {
      removed_points_of(map, removed);
      index.rebuild_without(removed);
      culling_baseline = index.memory_size();
    }
  }
  if (keyframe_id < 0 || keyframe_id >= static_cast<int>(map.keyframe_index.size()) ||
      map.keyframe_index[keyframe_id] < 0) {
    return;
  }
  KeyFrame& keyframe = map.keyframe_by_id(keyframe_id);
  if (!keyframe.pyramid) return;
  computer.set_pyramid(keyframe.pyramid);
  LSHIndex::Descriptor descriptor;
  std::vector<LSHIndex::Match> near;
  for (Measurement& m : keyframe.measurements) {
    const MapPoint* point = map.point_by_id(m.map_point_id);
    if (point == nullptr) continue;
    if (max_features >= 0) {
      int indexed = 0;
      for (const Observation& o : point->observations) {
        if (map.observed_measurement(o).is_indexed()) ++indexed;
      }
      if (indexed >= max_features) continue;
    }
    SIFT::DetectedCorner corner;
    corner.x = m.x;
    corner.y = m.y;
    corner.level = m.level();
    if (!computer.compute(corner, descriptor.data())) continue;
    // A record this close to one of the same point adds nothing a search would not find.
    index.query_within(descriptor, block_distance, near);
    const bool known = std::any_of(near.begin(), near.end(), [&m](const LSHIndex::Match& n) {
      return n.point_id == m.map_point_id;
    });
    if (known) continue;
    index.add(descriptor, m.map_point_id);
    m.set_indexed();
  }
}

std::optional<Relocalizer::Result> Relocalizer::Impl::relocalize(
    const Map& map, SIFT::Pyramid& frame, const TooN::Vector<3>& up,
    const vision::CameraModel& camera) {
  vision::ConfigStore& config = vision::global_config;
  const int falloff = config.get_int("slam.relocalizer.descriptor_falloff", 50);
  const int num_corners = config.get_int("slam.relocalizer.num_corners", 120);
  frame.detect_corners(SIFT::Pyramid::default_thresholds(), true);
  const int n = std::max(0, std::min(static_cast<int>(frame.selected.size()), num_corners));
  std::vector<SIFT::DetectedCorner> work, corners;
  frame.distributed_corners(work, corners, kGridColumns, kGridRows, n / (kGridColumns * kGridRows),
                            1, SIFT::Pyramid::default_thresholds(), true);
  std::vector<vision::PoseCorrespondence> correspondences;
  std::vector<int> matched_points;
  correspondences.reserve(2 * static_cast<std::size_t>(n));
  vision::SURF::Computer<32> frame_computer(
      std::shared_ptr<SIFT::Pyramid>(&frame, [](SIFT::Pyramid*) {}));
  const int k = config.get_int("slam.relocalizer.num_neighbors", 10);
  const int per_corner =
      std::max(1, config.get_int("slam.relocalizer.max_observations_per_feature", 1));
  const int threshold = config.get_int("slam.relocalizer.threshold", 65);
  const int point_table = static_cast<int>(map.point_index.size());

  {
    std::lock_guard<std::mutex> lock(mutex);
    LSHIndex::Descriptor descriptor;
    std::vector<LSHIndex::Match> found;
    bool removed_built = false;
    for (const SIFT::DetectedCorner& corner : corners) {
      if (!frame_computer.compute(corner, descriptor.data())) continue;
      for (int attempt = 0; attempt < 2; ++attempt) {
        index.query_nearest(descriptor, k, found);
        int removed_count = 0, taken = 0;
        for (const LSHIndex::Match& match : found) {
          if (match.point_id < 0 || match.point_id >= point_table) continue;
          const int i = map.point_index[match.point_id];
          if (i < 0) {
            ++removed_count;
            continue;
          }
          if (match.distance >= threshold) continue;
          correspondences.push_back(make_relocalization_correspondence(
              corner, map.points[i].position, match.distance, falloff, camera));
          matched_points.push_back(match.point_id);
          if (++taken >= per_corner) break;
        }
        const bool all_removed = !found.empty() && removed_count == static_cast<int>(found.size());
        if (attempt > 0 || !all_removed) break;
        if (!removed_built) {
          removed_points_of(map, removed, &reissued);
          removed_built = true;
        }
        index.purge_buckets(descriptor, removed);
      }
    }
  }

  bool success = false;
  TooN::SE3<double> pose;
  std::vector<bool> inliers;
  TooN::Vector<3> world_up = TooN::makeVector(NAN, NAN, NAN);
  if (map.relocalizer_uses_up_vector) world_up = map.compute_up_vector();
  const bool known_up = map.relocalizer_uses_up_vector && std::isfinite(world_up[0]) &&
                        std::isfinite(world_up[1]) && std::isfinite(world_up[2]);
  if (known_up && random() % 4 != 0) {
    if (correspondences.size() < 5) return std::nullopt;
    pose = vision::ransac_pose_estimate_with_gravity(correspondences, success, camera, inliers, up,
                                                     -world_up);
  } else {
    if (correspondences.size() < 6) return std::nullopt;
    pose = vision::ransac_pose_estimate(correspondences, success, camera, inliers);
  }
  if (!success) return std::nullopt;
  std::vector<int> inlier_points;
  for (std::size_t i = 0; i < inliers.size() && i < matched_points.size(); ++i) {
    if (inliers[i]) inlier_points.push_back(matched_points[i]);
  }
  return Result{pose, keyframe_with_most(map, inlier_points)};
}

Relocalizer::Relocalizer() : Relocalizer(RandomSource()) {}

Relocalizer::Relocalizer(RandomSource random) : impl_(std::make_shared<Impl>(std::move(random))) {}

void Relocalizer::add_map(Map& map) {
  const std::shared_ptr<Impl> impl = impl_;
  for (std::size_t i = 0; i < map.keyframes.size(); ++i) {
    impl->add_keyframe(map, map.keyframes[i].id, true);
  }
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->culling_baseline = impl->index.memory_size();
}

void Relocalizer::add_keyframe(Map& map, int keyframe_id) {
  const std::shared_ptr<Impl> impl = impl_;
  impl->add_keyframe(map, keyframe_id, false);
}

void Relocalizer::forget_points(const std::vector<int>& point_ids) {
  const std::shared_ptr<Impl> impl = impl_;
  std::lock_guard<std::mutex> lock(impl->mutex);
  LSHIndex::RemovedPoints gone;
  gone.reset(kPointIdCount);
  for (int id : point_ids) {
    gone.set(id);
    impl->reissued.set(id);
  }
  impl->index.rebuild_without(gone);
  impl->culling_baseline = impl->index.memory_size();
}

int Relocalizer::memory_size() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::size_t bytes = impl_->index.memory_size() + kOwnStateBytes;
  return static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
}

std::optional<Relocalizer::Result> Relocalizer::relocalize(const Map& map, SIFT::Pyramid& frame,
                                                           const TooN::Vector<3>& up_direction,
                                                           const vision::CameraModel& camera) {
  const std::shared_ptr<Impl> impl = impl_;
  return impl->relocalize(map, frame, up_direction, camera);
}

void Relocalizer::relocalize_async(std::shared_ptr<const Map> map,
                                   std::shared_ptr<SIFT::Pyramid> frame,
                                   const TooN::Vector<3>& up_direction,
                                   const vision::CameraModel& camera) {
  if (!map || !frame) return;
  // Holding impl for the call: dropping a replaced job may release the last map that owns
  // this relocaliser.
  const std::shared_ptr<Impl> impl = impl_;
  // The raw pointer stays valid while the job runs: the implementation stops and joins the
  // worker before it goes, and is destroyed on the worker only from the job's own clean-up.
  Impl* self = impl.get();
  impl->worker.post([self, map = std::move(map), frame = std::move(frame), up_direction,
                     camera]() -> std::optional<Result> {
    return self->relocalize(*map, *frame, up_direction, camera);
  });
}

bool Relocalizer::poll_result(std::optional<Result>& out) {
  return impl_->worker.try_get_result(out);
}

bool Relocalizer::has_result() const {
  return impl_->worker.has_result();
}

void Relocalizer::cancel() {
  const std::shared_ptr<Impl> impl = impl_;
  impl->worker.cancel();
}

void Relocalizer::wait_until_idle() {
  impl_->worker.wait_until_idle();
}

}  // namespace slam
