// Mapper parameters, mapping modes and the queue thread's choice of step.
#include <algorithm>
#include <limits>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper_impl.h"

namespace slam {

namespace {

// Kilobytes from the store to bytes; a negative value means no limit. Values past the int
// range saturate instead of wrapping into a small or negative budget.
int kilobytes_to_bytes(int kilobytes) {
  // For example 3,000,000 KB is 3,072,000,000 bytes, which saturates to 2,147,483,647.
  if (kilobytes < 0) return -1;
  const long long bytes = static_cast<long long>(kilobytes) * 1024;
  return static_cast<int>(std::min<long long>(bytes, std::numeric_limits<int>::max()));
}

}  // namespace

MapperParameters read_mapper_parameters(vision::ConfigStore& c) {
  // Most keys default to 0; stop_after_n_keyframes defaults to -1 and max_size to -1, which means
  // no size limit.
  MapperParameters p;
  p.new_keyframe_overlap_threshold = c.get_double("slam.mapper.new_keyframe_overlap_threshold", 0);
  p.max_keyframe_queue_size = c.get_int("slam.mapper.max_keyframe_queue_size", 0);
  p.reference_scale = c.get_double("slam.mapper.reference_scale", 0);
  p.keyframe_culling_threshold = c.get_int("slam.mapper.keyframe_culling_threshold", 0);
  p.force_global_bundleadjust_threshold =
      c.get_int("slam.mapper.force_global_bundleadjust_threshold", 0);
  p.measurement_culling_threshold = c.get_int("slam.mapper.measurement_culling_threshold", 0);
  p.local_bundleadjustment_threshold = c.get_int("slam.mapper.local_bundleadjustment_threshold", 0);
  p.max_unadjusted_keyframes = c.get_int("slam.mapper.max_unadjusted_keyframes", 0);
  p.num_keyframes_local_bundleadjust = c.get_int("slam.mapper.num_keyframes_local_bundleadjust", 0);
  p.init_bundleadjuster_reruns = c.get_int("slam.mapper.init_bundleadjuster_reruns", 0);
  p.min_points_in_map = c.get_int("slam.mapper.min_points_in_map", 0);
  p.point_creation = PointCreationParameters::from_config(c);
  // The point search's thresholds are shared by every mapper of the process.
  PointSearchSettings::read(c);
  p.force_local_ba_after_new_keyframe =
      c.get_int("slam.mapper.force_local_ba_after_new_keyframe", 0) != 0;
  p.stop_after_n_keyframes = c.get_int("slam.mapper.stop_after_n_keyframes", -1);
  p.num_keyframes_big_local_bundleadjust =
      c.get_int("slam.mapper.num_keyframes_big_local_bundleadjust", 20);
  p.num_fix_keyframes_local_bundleadjust =
      c.get_int("slam.mapper.num_fix_keyframes_local_bundleadjust", 2);
  p.num_fix_keyframes_big_local_bundleadjust =
      c.get_int("slam.mapper.num_fix_keyframes_big_local_bundleadjust", 5);
  p.force_big_local_bundleadjust_threshold =
      c.get_int("slam.mapper.force_big_local_bundleadjust_threshold", 40);
  p.should_run_big_local_bundleadjustment =
      c.get_bool("slam.mapper.should_run_big_local_bundleadjustment", true);
  p.should_run_global_bundleadjustment =
      c.get_bool("slam.mapper.should_run_global_bundleadjustment", false);
  p.new_keyframe_potential_gain_threshold =
      static_cast<float>(c.get_double("slam.mapper.new_keyframe_potential_gain_threshold", 4.0));
  // The variance is truncated to int, so 2.5 becomes 2.
  p.max_inlier_variance_px = static_cast<int>(c.get_double("slam.max_inlier_variance_px", 2.0));
  p.max_size_bytes = kilobytes_to_bytes(c.get_int("slam.mapper.max_size", -1));
  return p;
}

// Only tracker and continuous modes change anything. Tracker mode also returns the current
// key-frame and point-id counts as its starting bookkeeping, and any other mode returns a
// ModeChange with sets_tracker_bookkeeping left as default-constructed.
ModeChange apply_mode_parameters(MapperParameters& p, int mode, vision::ConfigStore& c,
                                 int keyframe_count, int point_id_count) {
  ModeChange change;
  switch (mode) {
    case kMapperModeTracker: {
      change.sets_tracker_bookkeeping = true;
      change.tracker_mode_first_keyframe = keyframe_count;
      change.tracker_mode_first_point_id = point_id_count;
      p.num_keyframes_local_bundleadjust =
          c.get_int("slam.mapper.tracker_mode.num_keyframes_local_bundleadjust", 0);
      // The larger of the two limits. An unset tracker-mode size (0) leaves the limit alone:
      // taken as a limit it would turn "no limit" into a budget every map is over.
      const int tracker_limit =
          kilobytes_to_bytes(c.get_int("slam.mapper.tracker_mode.max_size", 0));
      // For example a base limit of 1024 KB (1,048,576 bytes) and a tracker limit of 2048 KB give
      // 2,097,152 bytes.
      if (tracker_limit > 0) p.max_size_bytes = std::max(p.max_size_bytes, tracker_limit);
      p.force_local_ba_after_new_keyframe = true;
      p.should_run_big_local_bundleadjustment = false;
      p.should_run_global_bundleadjustment = false;
      break;
    }
    case kMapperModeContinuous:
      p.force_local_ba_after_new_keyframe = true;
      // Continuous mode fixes the culling and forced-global thresholds at 5 key frames.
      p.keyframe_culling_threshold = 5;
      p.force_global_bundleadjust_threshold = 5;
      break;
    default:
      break;
  }
  return change;
}

// Big-local and global adjustments pre-empt queued key frames only once the key-frame count
// exceeds their force thresholds. After that the order is key frame, local, big local,
// relocalizer, global, then wait.
MapperStep choose_step(const StepInputs& in) {
  // Key-frame counts compare unsigned: a negative threshold is never exceeded.
  const auto above = [&](int threshold) {
    // For example a threshold of -1 becomes 4294967295, so that step is never forced.
    return in.keyframe_count > static_cast<std::size_t>(static_cast<unsigned>(threshold));
  };
  if (in.big_local_ba_pending && above(in.force_big_local_bundleadjust_threshold)) {
    return MapperStep::kBigLocal;
  }
  if (in.global_ba_pending && above(in.force_global_bundleadjust_threshold)) {
    return MapperStep::kGlobal;
  }
  if (in.queued_keyframes > 0) return MapperStep::kKeyFrame;
  if (in.local_ba_pending) return MapperStep::kLocal;
  if (in.big_local_ba_pending) return MapperStep::kBigLocal;
  if (in.relocalizer_backlog) return MapperStep::kRelocalizer;
  if (in.global_ba_pending) return MapperStep::kGlobal;
  return MapperStep::kWait;
}

void Mapper::Impl::read_parameters() {
  // Copies the fields that the impl also keeps as separate members.
  parameters = read_mapper_parameters(vision::global_config);
  new_keyframe_overlap_threshold = parameters.new_keyframe_overlap_threshold;
  max_keyframe_queue_size = parameters.max_keyframe_queue_size;
  stop_after_n_keyframes = parameters.stop_after_n_keyframes;
  max_size_bytes = parameters.max_size_bytes;
}

void Mapper::Impl::apply_mode() {
  const int mode = requested_mode.load();
  if (mode == applied_mode.load()) return;
  // Parameters are re-read from the config before the mode is applied, so overrides from the
  // previous mode do not carry over.
  read_parameters();
  // Tracker mode counts from the map readers see at this moment: the last publication.
  std::shared_ptr<Map> map;
  {
    std::lock_guard<std::mutex> lock(publish_mutex);
    map = published;
  }
  // Falls back to the working map when nothing has been published; with neither, both counts are
  // 0.
  if (!map) map = working_map;
  const int keyframes = map ? static_cast<int>(map->keyframes.size()) : 0;
  const int point_ids = map ? static_cast<int>(map->point_index.size()) : 0;
  const ModeChange change =
      apply_mode_parameters(parameters, mode, vision::global_config, keyframes, point_ids);
  if (change.sets_tracker_bookkeeping) {
    tracker_mode_first_keyframe = change.tracker_mode_first_keyframe;
    // Tracker-mode culling starts at the mode's first key frame.
    tracker_mode_cull_index = change.tracker_mode_first_keyframe;
    tracker_mode_first_point_id = change.tracker_mode_first_point_id;
    // Points the mode adds must get ids from its first on (see recycle_point_ids).
    if (working_map) {
      std::vector<int>& free_ids = working_map->free_point_ids;
      const int first = change.tracker_mode_first_point_id;
      // For example, first = 100 and free ids {3, 120} leave {120}.
      free_ids.erase(
          std::remove_if(free_ids.begin(), free_ids.end(), [first](int id) { return id < first; }),
          free_ids.end());
    }
  }
  max_size_bytes = parameters.max_size_bytes;
  // applied_mode is stored last, after the parameters and size limit are in place.
  applied_mode = mode;
}

}  // namespace slam
