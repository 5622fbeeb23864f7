// Key-frame culling: keeps the working map within its key-frame count and memory budget by
// removing the least useful key frames, and makes the memory estimate the progress reads.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/vision/key_frame_template.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

// The level images and the grid blocks, and the corner lists too: a key frame that served as
// the source of point creation keeps its corners, which weigh as much as a small level.
std::size_t pyramid_bytes(const SIFT::Pyramid& pyramid) {
  std::size_t bytes = static_cast<std::size_t>(std::max(0, pyramid.block_bytes()));
  bytes += (pyramid.raw.capacity() + pyramid.selected.capacity()) * sizeof(SIFT::DetectedCorner);
  for (const SIFT::Pyramid::Level& level : pyramid.levels) {
    bytes += static_cast<std::size_t>(level.image.width) * level.image.height;
  }
  return bytes;
}

// Sums size(object) over the objects that still live, dropping the entries of those that died.
template <typename T, typename Size>
std::size_t sum_live(std::vector<std::weak_ptr<T>>& list, Size size) {
  std::size_t bytes = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::shared_ptr<T> object = list[i].lock();
    if (!object) continue;
    bytes += size(*object);
    if (kept != i) list[kept] = list[i];
    ++kept;
  }
  list.resize(kept);
  return bytes;
}

}  // namespace

int Mapper::Impl::memory_usage() {
  std::size_t bytes = 0;
  if (working_map && working_map->relocalizer) {
    bytes += static_cast<std::size_t>(std::max(0, working_map->relocalizer->memory_size()));
  }
  bytes += sum_live(seen_maps, [](const Map& m) {
    return static_cast<std::size_t>(std::max(0, m.memory_size()));
  });
  bytes += sum_live(seen_pyramids, pyramid_bytes);
  bytes += sum_live(seen_templates, [](const KeyFrameTemplate& t) { return t.memory_size(); });
  bytes += relocalizer_backlog.capacity() * sizeof(int) + 4 * unadjusted_keyframes.size();
  if (working_map && working_map->keyframes.size() >= 3) {
    const std::vector<KeyFrame>& k = working_map->keyframes;
    if (k[1].pyramid && k[1].pyramid == k[2].pyramid && k[0].pyramid) {
      bytes += (k.size() - 1) * pyramid_bytes(*k[0].pyramid);
    }
  }
  bytes += 2900;
  return static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
}

std::size_t Mapper::Impl::keyframe_image_bytes(const KeyFrame& keyframe) {
  std::size_t bytes = keyframe.pyramid ? pyramid_bytes(*keyframe.pyramid) : 0;
  if (keyframe.relocalization_template) bytes += keyframe.relocalization_template->memory_size();
  return bytes;
}

void Mapper::Impl::cull_keyframes(std::size_t incoming_bytes) {
  if (!working_map) return;
  const int estimate = memory_usage();
  memory_estimate = estimate;
  // A budget checked only against the images of the key frame about to be added is overrun
  // by everything else a key frame brings before the next pass: its corner lists, points and
  // measurements (counted in the working map and again in every snapshot still read) and the
  // relocaliser's records. So the budget keeps room for the largest such overrun seen since
  // the map was installed: how far the estimate rose past what the last pass expected (its
  // estimate, plus the images it let in, minus the images it removed). Images a snapshot
  // still pins after their key frame was culled count too, since culling cannot free them.
  const auto image_bytes = [this] {
    std::size_t bytes = 0;
    for (const KeyFrame& k : working_map->keyframes) bytes += keyframe_image_bytes(k);
    return bytes;
  };
  CullingHistory& history = culling_history;
  if (history.estimate >= 0) {
    const long long expected = history.estimate + static_cast<long long>(history.incoming_bytes) -
                               static_cast<long long>(history.removed_image_bytes);
    history.largest_overrun = std::max<long long>(history.largest_overrun, estimate - expected);
  }
  const std::size_t images_before = image_bytes();
  cull_pass(estimate, incoming_bytes, static_cast<std::size_t>(history.largest_overrun));
  const std::size_t images_after = image_bytes();
  history.estimate = estimate;
  history.incoming_bytes = incoming_bytes;
  history.removed_image_bytes = images_before > images_after ? images_before - images_after : 0;
}

void Mapper::Impl::cull_pass(int estimate, std::size_t incoming_bytes,
                             std::size_t growth_allowance) {
  Map& map = *working_map;
  vision::ConfigStore& config = vision::global_config;
  const int min_keyframes = config.get_int("slam.mapper.min_num_keyframes", 12);
  const int cull_on_excess = config.get_int("slam.mapper.min_num_keyframes_to_cull_on_excess", 5);
  const double half_life_normal = config.get_double("slam.keyframe_half_life", 0.0);
  const double half_life_continuous =
      config.get_double("slam.continuous_mapping_strategy.keyframe_half_life", 30.0);
  const std::size_t min_count = static_cast<unsigned>(min_keyframes);

  const std::size_t n = map.keyframes.size();
  if (n <= min_count) return;
  const long long needed = static_cast<long long>(estimate) +
                           static_cast<long long>(incoming_bytes) +
                           static_cast<long long>(growth_allowance);
  const bool over_budget =
      parameters.max_size_bytes >= 0 && needed >= static_cast<long long>(parameters.max_size_bytes);
  const int mode = applied_mode.load();
  if (!over_budget && (mode == kMapperModeTracker ||
                       n <= static_cast<unsigned>(parameters.keyframe_culling_threshold))) {
    return;
  }

  if (mode == kMapperModeTracker) {
    const int m = tracker_mode_first_keyframe;
    const int d = static_cast<int>(n) - m;
    if (d == 0) return;
    const int attempts = std::min(d, 3);
    for (int i = 1; i <= attempts; ++i) {
      const int current = static_cast<int>(map.keyframes.size());
      if (tracker_mode_cull_index >= current) tracker_mode_cull_index = m;
      if (tracker_mode_cull_index >= 0 && tracker_mode_cull_index < current) {
        map.keyframes[tracker_mode_cull_index].try_remove();
      }
      if (i == d) break;
      const int after = static_cast<int>(map.keyframes.size());
      if (tracker_mode_cull_index < after - 1) {
        ++tracker_mode_cull_index;
      } else {
        tracker_mode_cull_index = m;
      }
    }
    map.remove_bad_points();
    return;
  }

  // Candidates: every key frame but the last, unless fixed.
  std::vector<int> candidates;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!map.keyframes[i].fixed) candidates.push_back(map.keyframes[i].id);
  }
  const double half_life = mode == kMapperModeContinuous ? half_life_continuous : half_life_normal;
  // Built once per pass and kept as built, as the scoring has always used them.
  std::vector<TooN::Vector<3, float>> centres;
  centres.reserve(n);
  for (const KeyFrame& k : map.keyframes) {
    const TooN::Vector<3> c = k.camera_centre();
    centres.push_back(TooN::makeVector(static_cast<float>(c[0]), static_cast<float>(c[1]),
                                       static_cast<float>(c[2])));
  }
  for (int id : candidates) map.keyframe_by_id(id).update_score(centres);

  const double lambda = half_life > 0 ? std::log(2.0) / half_life : 0.0;
  const auto key = [&](int id, double now) {
    const KeyFrame& k = map.keyframe_by_id(id);
    const double score = static_cast<double>(k.score());
    if (half_life <= 0) return score;
    return std::exp(-lambda * (now - k.time)) * score;
  };
  {
    const double now = current_media_time();
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return key(a, now) < key(b, now); });
  }

  const std::size_t floor_count = n - static_cast<unsigned>(cull_on_excess);
  std::vector<std::pair<int, int>> rescore;
  while (!stopped.load(std::memory_order_relaxed)) {
    const std::size_t current = map.keyframes.size();
    if (current <= min_count || candidates.empty() || current <= floor_count) break;
    for (const auto& entry : rescore) {
      const int id = entry.first;
      if (id < 0 || id >= static_cast<int>(map.keyframe_index.size()) ||
          map.keyframe_index[id] < 0) {
        continue;
      }
      KeyFrame& k = map.keyframe_by_id(id);
      // Key frames that moved in the vector score against the centres as built.
      if (!k.fixed && k.index < static_cast<int>(centres.size())) k.update_score(centres);
    }
    const double now = current_media_time();
    std::size_t victim = 0;
    double best = key(candidates[0], now);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const double v = key(candidates[i], now);
      if (v < best) {
        best = v;
        victim = i;
      }
    }
    const int victim_id = candidates[victim];
    KeyFrame& k = map.keyframe_by_id(victim_id);
    rescore = k.neighbours();
    k.try_remove();
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(victim));
  }
  map.remove_bad_points();
}

}  // namespace slam
