// Processing one queued key frame: adding it with the tracker's measurements, new points from
// the followed corners, point search, pose refinement, point creation against the nearest key
// frame, adjustment scheduling and surface normals.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper_bundle_adjustment.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/point_creation.h"
#include "sdk/mapping/point_tree.h"
#include "sdk/mapping/tensor_voting.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pose_refinement.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {

namespace {

// A level-l pixel coordinate at level 0.
double to_level0(double v, int level) {
  // Scales a level-l coordinate by 2^l and shifts it by (2^l - 1)/2, so a level pixel maps to the
  // centre of the level-0 block it covers; for example level 2, v = 3 gives 3 * 4 + 1.5 = 13.5.
  const double scale = static_cast<double>(1 << level);
  return v * scale + (scale - 1) / 2;
}

// Inverse of to_level0; for example level 2, v = 13.5 gives (13.5 - 1.5) / 4 = 3.
double from_level0(double v, int level) {
  const double scale = static_cast<double>(1 << level);
  return (v - (scale - 1) / 2) / scale;
}

// True only when id indexes keyframe_index and its entry is not negative; a negative entry means
// the id no longer names a key frame in the map.
bool is_live_keyframe(const Map& map, int id) {
  return id >= 0 && id < static_cast<int>(map.keyframe_index.size()) && map.keyframe_index[id] >= 0;
}

bool has_nan(const TooN::Vector<3>& v) {
  return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]);
}

// A pyramid of the mapper's own with the same level images. Corner detection writes corner
// lists and grids into a pyramid; the tracker's frame pyramid may still be read (or reused)
// on the frame thread, so the mapper never writes into it.
std::shared_ptr<SIFT::Pyramid> own_copy(const SIFT::Pyramid& source) {
  // Levels are allocated from the base image size, and rows are copied one at a time through
  // row(), so source and copy may differ in row stride.
  auto copy = std::make_shared<SIFT::Pyramid>();
  const vision::Image<unsigned char>& base = source.levels[0].image;
  copy->allocate_levels(base.width, base.height);
  for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
    const vision::ImageSlice<unsigned char>& from = source.levels[l].image;
    const vision::ImageSlice<unsigned char>& to = copy->levels[l].image;
    // A level whose size differs from the freshly allocated one is left as allocated rather than
    // copied.
    if (from.width != to.width || from.height != to.height) continue;
    for (int y = 0; y < from.height; ++y) {
      std::memcpy(to.row(y), from.row(y), static_cast<std::size_t>(from.width));
    }
  }
  return copy;
}

// A measurement turned into a pose-refinement measurement once the point positions are final;
// the point is named by id, so later edits of the point list cannot leave it dangling.
struct PendingPoseMeasurement {
  vision::PoseMeasurement measurement;
  // Stays -1 until the measurement's point id is copied in; point_world is filled only later, in
  // process_keyframe.
  int point_id = -1;
};

// Converts the level coordinates to level 0 and unprojects them, keeping the first two ray
// components; residual_scale is 1/2^level, so a level-2 measurement counts with scale 0.25 against
// 1 at level 0.
PendingPoseMeasurement pose_measurement_of(const Measurement& m,
                                           const vision::CameraModel& camera) {
  const int level = m.level();
  const TooN::Vector<3> ray =
      camera.unproject(TooN::makeVector(to_level0(m.x, level), to_level0(m.y, level)));
  PendingPoseMeasurement p;
  p.measurement.x = ray[0];
  p.measurement.y = ray[1];
  p.measurement.residual_scale = 1.0 / static_cast<double>(1 << level);
  p.measurement.weight = 1;
  p.point_id = m.map_point_id;
  return p;
}

}  // namespace

MapperHooks default_mapper_hooks() {
  // Each hook forwards to a library routine, so process_keyframe reaches point creation, point
  // search, adjustment and normal voting only through these members.
  MapperHooks hooks;
  hooks.create_points = [](const PointCreationParameters& parameters, Map& map, KeyFrame& source,
                           int target_id, int stamp, bool refine, std::vector<OccupancyGrid>* grids,
                           const std::atomic<bool>* stop) {
    create_points_between_keyframes(parameters, map, source, target_id, stamp, refine, grids, stop);
  };
  hooks.find_point = [](Map& map, KeyFrame& keyframe, MapPoint& point,
                        const TooN::Vector<2>& predicted) {
    // Stays empty when the search finds nothing, which process_keyframe reads as a failed search.
    std::optional<Measurement> found;
    find_point_from_nearest_view(found, map, keyframe, point, predicted);
    return found;
  };
  hooks.bundle_adjust = [](Mapper::Impl& m, int window_count, int fixed_count, bool abortable,
                           bool random_centre) {
    // Settings are read from the global config first, and then the culling threshold, mode,
    // tracker frame, first tracker point id and stop flag are overwritten from the mapper's own
    // state.
    BundleAdjustmentContext context(*m.working_map, m.keyframe_pending, m.unadjusted_keyframes,
                                    m.random);
    context.read_settings(vision::global_config);
    context.measurement_culling_threshold = m.parameters.measurement_culling_threshold;
    context.mode = m.applied_mode.load();
    context.last_tracker_frame = m.last_tracker_frame.load();
    context.tracker_mode_first_point_id = m.tracker_mode_first_point_id.load();
    context.stop = &m.stopped;
    // The 7-parameter instantiation is used when bundleadjust_focus is set, the 6-parameter one
    // otherwise.
    if (context.bundleadjust_focus) {
      return run_bundle_adjustment<7>(context, window_count, fixed_count, abortable, random_centre);
    }
    return run_bundle_adjustment<6>(context, window_count, fixed_count, abortable, random_centre);
  };
  hooks.normal_votes = [](Map& map, const std::vector<int>& indices,
                          std::vector<std::pair<TooN::Vector<3>, double>>& out,
                          const std::atomic<bool>* stop) {
    // The tree is rebuilt from all map points on every call.
    PointTree tree;
    tree.rebuild(map.points);
    TensorVotingContext context =
        TensorVotingContext::from_config(vision::global_config, tree, map.points);
    out.clear();
    out.reserve(indices.size());
    for (int j : indices) {
      // Returning early leaves out shorter than indices; estimate_normals bounds its loop by both
      // sizes.
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      // Votes accumulate onto an identity tensor.
      Tensor tensor = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      accumulate_tensor_votes(context, j, tensor);
      TensorEigen eigen;
      tensor_eigenvalues(eigen, tensor);
      // Stores the eigenvector together with the eigenvalue gap, which estimate_normals compares
      // with its confidence threshold.
      out.emplace_back(eigen.vector, eigen.gap);
    }
  };
  return hooks;
}

void Mapper::Impl::process_keyframe() {
  // An empty queue makes the call a no-op.
  if (keyframe_queue.empty()) return;
  Map& map = *working_map;
  // Taken first, so that culling makes room for it as well.
  QueuedKeyFrame record = keyframe_queue.pop();
  // Bad points are removed before culling, and culling is passed the incoming key frame's image
  // bytes, so the size budget counts the new frame too.
  map.remove_bad_points();
  cull_keyframes(keyframe_image_bytes(record.keyframe));

  // Measurements come only through the record's list, which checks each against the map.
  record.keyframe.measurements.clear();
  // Covisibility is rebuilt from scratch by the map rather than carried over from the tracker.
  record.keyframe.covisibility.clear();
  if (record.keyframe.pyramid) {
    record.keyframe.pyramid = own_copy(*record.keyframe.pyramid);
  }
  note_seen(record.keyframe.pyramid);
  note_seen(record.keyframe.relocalization_template);

  // From here on the key frame is always looked up by id, not held by reference across later map
  // edits.
  const int id = map.add_keyframe(record.keyframe);
  std::vector<PendingPoseMeasurement> pose_measurements;
  {
    KeyFrame& k = map.keyframe_by_id(id);
    // Every record measurement is added, but a pose measurement is kept only when its point exists
    // in the map.
    for (const Measurement& m : record.measurements) {
      k.add_measurement(m);
      if (map.point_by_id(m.map_point_id) != nullptr) {
        pose_measurements.push_back(pose_measurement_of(m, k.camera));
      }
    }
  }
  // Corner pairs are triangulated only when the previous key frame is still live; with no previous
  // key frame (id -1) or a culled one, the pairs are dropped.
  if (is_live_keyframe(map, last_keyframe_id)) {
    triangulate_new_points(map.keyframe_by_id(last_keyframe_id), map.keyframe_by_id(id),
                           record.corner_pairs, true, nullptr);
  }
  // Updated before the point search, so the next key frame pairs with this one even if a later
  // step returns early.
  last_keyframe_id = id;
  map.keyframe_by_id(id).update_patch_warps();

  // Point search: every point the new key frame does not measure yet. A stopped mapper is
  // never published again: whatever the step leaves half done is dropped with it.
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    MapPoint& point = map.points[i];
    KeyFrame& k = map.keyframe_by_id(id);
    if (point.observed_in_keyframe_id(id)) continue;
    const std::optional<TooN::Vector<2>> predicted = point.project_into(k);
    if (!predicted) continue;
    const std::optional<Measurement> found = hooks.find_point(map, k, point, *predicted);
    if (found) {
      // A pose measurement is kept only when add_measurement accepts the found measurement with a
      // non-negative result.
      if (k.add_measurement(*found) >= 0) {
        pose_measurements.push_back(pose_measurement_of(*found, k.camera));
      }
    } else if (point.observations.size() <= 2) {
      point.mark_deleted();
    }
  }

  map.remove_bad_points();
  // Removing bad points can take the new key frame with it; refinement and point creation are then
  // skipped.
  if (!is_live_keyframe(map, id)) {
    std::printf("Added camera deleted.\n");
    return;
  }
  if (stopped.load(std::memory_order_relaxed)) return;

  {
    KeyFrame& k = map.keyframe_by_id(id);
    // Points may have moved or gone since their measurements were listed: look them up now.
    std::vector<vision::PoseMeasurement> refined;
    refined.reserve(pose_measurements.size());
    for (PendingPoseMeasurement& p : pose_measurements) {
      const MapPoint* point = map.point_by_id(p.point_id);
      if (point == nullptr) continue;
      p.measurement.point_world = point->position;
      refined.push_back(p.measurement);
    }
    // Converts the pixel variance to normalised image units; for example 2 px with inv_fx = inv_fy
    // = 1/500 gives 2 * (4e-6 + 4e-6) = 1.6e-5.
    const double cutoff = parameters.max_inlier_variance_px *
                          (k.camera.inv_fx * k.camera.inv_fx + k.camera.inv_fy * k.camera.inv_fy);
    // Refinement runs only when at least one measured point still exists.
    if (!refined.empty()) vision::refine_pose(refined, k.pose, 0.001, cutoff);
  }

  // nearest_keyframe takes the key frame's position in the keyframes vector and returns an id, or
  // -1 when there is no other key frame.
  const int nearest_id = nearest_keyframe(map.keyframe_by_id(id).index, nullptr, false);
  if (nearest_id >= 0) {
    KeyFrame& s = map.keyframe_by_id(nearest_id);
    const KeyFrame& k = map.keyframe_by_id(id);
    std::vector<OccupancyGrid> grids;
    if (s.pyramid) {
      for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
        const vision::Image<unsigned char>& image = s.pyramid->levels[l].image;
        // One grid per level at half that level's size, rounded up; for example 640x480 gives
        // 320x240.
        grids.emplace_back((image.width + 1) / 2, (image.height + 1) / 2);
      }
      s.pyramid->detect_corners(SIFT::Pyramid::default_thresholds(), true);
      for (const Measurement& m : k.measurements) {
        const MapPoint* point = map.point_by_id(m.map_point_id);
        // Only points of the new key frame that s does not observe yet are marked in the grids
        // that create_points is given.
        if (point == nullptr || point->observed_in(s.index)) continue;
        const TooN::Vector<3> in_s = s.pose * point->position;
        // Written as !(z > 0), so a NaN depth is skipped along with points behind or on the camera
        // plane.
        if (!(in_s[2] > 0)) continue;
        const TooN::Vector<2> p0 = s.camera.project(in_s);
        const int level = m.level();
        // The level-0 projection is taken to the measurement's own level and rounded there.
        const double x = std::round(from_level0(p0[0], level));
        const double y = std::round(from_level0(p0[1], level));
        // Non-finite or huge coordinates are rejected before the cast to int.
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6) {
          continue;
        }
        grids[level].mark_cells_2px(static_cast<int>(x), static_cast<int>(y));
      }
    }
    // The grids are passed as null when s has no pyramid.
    hooks.create_points(parameters.point_creation, map, s, id, last_tracker_frame.load(), true,
                        grids.empty() ? nullptr : &grids, &stopped);
  }

  if (stopped.load(std::memory_order_relaxed)) return;
  map.revision += 1;
  // The id stays in unadjusted_keyframes until an adjustment takes it out, or until the
  // forced-adjustment failure path below erases it.
  unadjusted_keyframes.insert(id);

  const std::size_t n = map.keyframes.size();
  const bool force_local = parameters.force_local_ba_after_new_keyframe;
  int r = 1;
  // With more key frames than the threshold, a local adjustment runs now or is flagged pending,
  // and the big-local and global flags follow their settings; otherwise a global adjustment runs
  // now or is flagged pending.
  if (n > static_cast<unsigned>(parameters.local_bundleadjustment_threshold)) {
    if (force_local) {
      r = local_bundle_adjust();
    } else {
      local_ba_pending = true;
    }
    if (parameters.should_run_big_local_bundleadjustment) big_local_ba_pending = true;
    if (parameters.should_run_global_bundleadjustment) global_ba_pending = true;
  } else if (force_local) {
    r = global_bundle_adjust();
  } else {
    global_ba_pending = true;
  }

  // working_map is dereferenced again after the adjustment instead of reusing map.
  Map& after = *working_map;
  if (is_live_keyframe(after, id)) {
    // A forced adjustment with a non-zero result removes the new key frame; otherwise it is
    // cleaned up and queued for the relocalizer.
    if (force_local && r != 0) {
      unadjusted_keyframes.erase(id);
      after.keyframe_by_id(id).try_remove();
    } else {
      const std::size_t points_before = after.points.size();
      after.remove_bad_points();
      // revision is bumped only when points were actually removed.
      if (after.points.size() != points_before) after.revision += 1;
      if (applied_mode.load() == kMapperModeNormal) after.update_planes(last_tracker_frame.load());
      relocalizer_backlog.push_back(id);
    }
  }
  if (stopped.load(std::memory_order_relaxed)) return;
  estimate_normals();
}

void Mapper::Impl::estimate_normals() {
  Map& map = *working_map;
  const double confidence_threshold =
      vision::global_config.get_double("slam.tv.confidence_threshold", 0.8);
  std::vector<int> indices;
  // Candidates have no normal yet, at least three observations, and are neither deleted nor
  // protected.
  for (std::size_t j = 0; j < map.points.size(); ++j) {
    const MapPoint& p = map.points[j];
    if (!p.normal && p.observations.size() >= 3 && !p.deleted && !p.is_protected) {
      indices.push_back(static_cast<int>(j));
    }
  }
  if (indices.empty()) return;
  std::vector<std::pair<TooN::Vector<3>, double>> votes;
  hooks.normal_votes(map, indices, votes, &stopped);
  for (std::size_t i = 0; i < indices.size() && i < votes.size(); ++i) {
    // Written as !(gap > threshold), so a NaN gap is rejected too.
    if (!(votes[i].second > confidence_threshold)) continue;
    MapPoint& p = map.points[indices[i]];
    TooN::Vector<3> d = votes[i].first;
    bool rejected = false;
    // The first three observing key frames are checked with unit vectors from the point to each
    // camera centre. The first one fixes the sign: a dot below -0.1 flips d, and a dot within
    // (-0.1, 0.1) rejects. Each later one must then reach 0.1 against the possibly flipped d; for
    // example a first dot of -0.5 flips d, and a second dot of 0.05 then rejects.
    for (int o = 0; o < 3 && !rejected; ++o) {
      const KeyFrame& k = map.observed_keyframe(p.observations[o]);
      TooN::Vector<3> u = k.camera_centre() - p.position;
      const double length = TooN::norm(u);
      // A camera centre at the point, or a NaN length, rejects the normal.
      if (!(length > 0)) {
        rejected = true;
        break;
      }
      u /= length;
      const double dot = d * u;
      if (o == 0) {
        if (dot < -0.1) {
          d = -d;
        } else if (dot < 0.1) {
          rejected = true;
        }
      } else if (dot < 0.1) {
        rejected = true;
      }
    }
    if (rejected) continue;
    // The patch warps are refreshed because they depend on the normal just set.
    p.normal = d;
    p.update_patch_warps();
  }
}

void Mapper::Impl::triangulate_new_points(KeyFrame& first, KeyFrame& second,
                                          const std::vector<Mapper::CornerPair>& pairs, bool refine,
                                          const std::vector<int>* point_ids) {
  Map& map = *first.map;
  const int first_id = first.id;
  const int second_id = second.id;
  // Pairs are triangulated in the first camera's frame and then moved to world coordinates.
  const TooN::SE3<double> first_to_second = second.pose * first.pose.inverse();
  const TooN::SE3<double> first_to_world = first.pose.inverse();
  // Alignment needs both pyramids; without either, the tracker's corner positions are used
  // unrefined.
  const bool can_refine = refine && first.pyramid && second.pyramid;
  vision::Patch8x8 patch;
  vision::PatchAligner aligner;
  const double identity[4] = {1, 0, 0, 1};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const SIFT::DetectedCorner& a = pairs[i].first;
    SIFT::DetectedCorner b = pairs[i].second;
    // A pair is skipped when either corner's level is outside the pyramid.
    if (a.level < 0 || a.level >= SIFT::Pyramid::kLevelCount || b.level < 0 ||
        b.level >= SIFT::Pyramid::kLevelCount) {
      continue;
    }
    KeyFrame& k1 = map.keyframe_by_id(first_id);
    KeyFrame& k2 = map.keyframe_by_id(second_id);
    if (can_refine) {
      // An 8x8 patch is taken around a with an identity warp and aligned in the second image,
      // starting from b truncated to whole pixels; a NaN result drops the pair.
      patch.warp_from(k1.pyramid->levels[a.level].image, a.x, a.y, identity);
      aligner.set_template(patch);
      const std::pair<double, double> aligned = aligner.align(
          k2.pyramid->levels[b.level].image, static_cast<int>(b.x), static_cast<int>(b.y));
      if (std::isnan(aligned.first) || std::isnan(aligned.second)) continue;
      b.x = static_cast<float>(aligned.first);
      b.y = static_cast<float>(aligned.second);
    }
    const TooN::Vector<3> ray_a =
        k1.camera.unproject(TooN::makeVector(to_level0(a.x, a.level), to_level0(a.y, a.level)));
    const TooN::Vector<3> ray_b =
        k2.camera.unproject(TooN::makeVector(to_level0(b.x, b.level), to_level0(b.y, b.level)));
    TooN::Vector<3> p;
    vision::triangulate_point(p, ray_a, ray_b, first_to_second);
    // Points triangulated behind the first camera are dropped.
    if (p[2] < 0) continue;
    const TooN::Vector<3> world = first_to_world * p;
    if (has_nan(world)) continue;
    int wanted = -1;
    // When point_ids is null or shorter than pairs, -1 is passed as the wanted id.
    if (point_ids != nullptr && i < point_ids->size()) wanted = (*point_ids)[i];
    int point_id = -1;
    try {
      point_id = map.add_point(MapPoint(world), wanted);
    } catch (const std::exception&) {
      continue;  // the id is taken or ids ran out: this pair gives no point
    }
    // The point id is narrowed to 16 bits for the measurement.
    map.keyframe_by_id(first_id).add_measurement(
        Measurement(a, static_cast<std::uint16_t>(point_id)));
    map.keyframe_by_id(second_id).add_measurement(
        Measurement(b, static_cast<std::uint16_t>(point_id)));
  }
}

int Mapper::Impl::nearest_keyframe(int index, double* distance_out, bool skip_virtual) {
  const Map& map = *working_map;
  if (index < 0 || index >= static_cast<int>(map.keyframes.size())) return -1;
  const KeyFrame& reference = map.keyframes[index];
  const TooN::Vector<3> centre = reference.camera_centre();
  const TooN::Vector<3> axis = reference.viewing_axis();
  double best_any = std::numeric_limits<double>::max();
  double best_facing = std::numeric_limits<double>::max();
  int any = -1;
  int facing = -1;
  for (std::size_t i = 0; i < map.keyframes.size(); ++i) {
    if (static_cast<int>(i) == index) continue;
    const KeyFrame& k = map.keyframes[i];
    if (skip_virtual && k.is_virtual) continue;
    const double d2 = TooN::norm_sq(k.camera_centre() - centre);
    if (any < 0 || d2 < best_any) {
      best_any = d2;
      any = k.id;
    }
    if (axis * k.viewing_axis() > 0.7 && (facing < 0 || d2 < best_facing)) {
      best_facing = d2;
      facing = k.id;
    }
  }
  if (distance_out != nullptr) *distance_out = facing >= 0 ? best_facing : best_any;
  return facing >= 0 ? facing : any;
}

}  // namespace slam
