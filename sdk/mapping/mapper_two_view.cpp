// Building a first map from two views on the mapper's own thread.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "sdk/core/guarded.h"
#include "sdk/core/media_time.h"
#include "sdk/core/thread_util.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/vision/pyramid.h"

namespace slam {

bool Mapper::start_stereo_init(const vision::CameraModel& camera,
                               const TooN::SE3<double>& second_pose,
                               const std::vector<CornerPair>& pairs, const std::vector<int>& ids,
                               const std::shared_ptr<SIFT::Pyramid>& first,
                               const std::shared_ptr<SIFT::Pyramid>& second,
                               const TooN::Vector<3>& first_gravity,
                               const TooN::Vector<3>& second_gravity) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.worker_mutex);
  if (m.worker.joinable()) return false;  // one worker at a time
  m.initializing = true;
  std::shared_ptr<Impl> self = impl_;
  m.worker = std::thread(
      [self, camera, second_pose, pairs, ids, first, second, first_gravity, second_gravity] {
        self->stereo_init_worker(camera, second_pose, pairs, ids, first, second, first_gravity,
                                 second_gravity);
      });
  return true;
}

void Mapper::Impl::stereo_init_worker(vision::CameraModel camera, TooN::SE3<double> second_pose,
                                      std::vector<Mapper::CornerPair> pairs, std::vector<int> ids,
                                      std::shared_ptr<SIFT::Pyramid> first,
                                      std::shared_ptr<SIFT::Pyramid> second,
                                      TooN::Vector<3> first_gravity,
                                      TooN::Vector<3> second_gravity) {
  util::set_thread_name("MapperStereoInitWorker");
  util::guarded("MapperStereoInitWorker", [&] {
    std::shared_ptr<Map> m = stereo_init(camera, second_pose, pairs, ids, first, second,
                                         first_gravity, second_gravity, false);
    working_map = m;
    if (m) {
      publish_map();
      working_map->reset_planes();
      working_map->update_planes(last_tracker_frame.load());
    }
  });
  // Cleared on every exit, also after a failure: the frame thread waits for it.
  initializing = false;
}

namespace {

// A map's scale comes from its points: without one there is nothing to measure it by.
constexpr std::size_t kMinPointsForScale = 1;

std::size_t live_point_count(const Map& map) {
  std::size_t count = 0;
  for (const MapPoint& p : map.points) count += p.deleted ? 0 : 1;
  return count;
}

// The worker's own pyramid of a view: the frame thread keeps using the one it handed over
// (the initialiser's first view stays its tracking reference), and corner detection on the
// key frame's pyramid here must not race with that.
std::shared_ptr<SIFT::Pyramid> own_copy(const std::shared_ptr<SIFT::Pyramid>& view) {
  if (!view) return nullptr;
  auto copy = std::make_shared<SIFT::Pyramid>();
  copy->set_image(view->levels[0].view);
  return copy;
}

}  // namespace

std::shared_ptr<Map> Mapper::Impl::stereo_init(
    const vision::CameraModel& camera, const TooN::SE3<double>& second_pose,
    const std::vector<Mapper::CornerPair>& pairs, const std::vector<int>& ids,
    const std::shared_ptr<SIFT::Pyramid>& first, const std::shared_ptr<SIFT::Pyramid>& second,
    const TooN::Vector<3>& first_gravity, const TooN::Vector<3>& second_gravity, bool refine) {
  const TooN::Vector<3>& baseline = second_pose.get_translation();
  if (baseline * baseline == 0) return nullptr;

  auto m = std::make_shared<Map>();
  m->relocalizer_uses_up_vector = true;
  note_seen(m);

  // The adjustments and point creation work on the working map: the new map is it for the
  // duration of the build, and the old one comes back on every way out.
  const std::shared_ptr<Map> kept = working_map;
  working_map = m;
  struct Restore {
    std::shared_ptr<Map>& target;
    const std::shared_ptr<Map>& value;
    ~Restore() { target = value; }
  } restore{working_map, kept};

  const double now = vision::current_media_time();
  const int id_a = m->add_keyframe(
      KeyFrame(TooN::SE3<double>(), camera, own_copy(first), true, first_gravity, now));
  const int id_b =
      m->add_keyframe(KeyFrame(second_pose, camera, own_copy(second), false, second_gravity, now));
  for (const int id : {id_a, id_b}) {
    note_seen(m->keyframe_by_id(id).pyramid);
    note_seen(m->keyframe_by_id(id).relocalization_template);
  }

  triangulate_new_points(m->keyframe_by_id(id_a), m->keyframe_by_id(id_b), pairs, refine, &ids);

  const int reruns = std::max(parameters.init_bundleadjuster_reruns, 0);
  const std::size_t min_points =
      std::max(static_cast<std::size_t>(static_cast<unsigned>(parameters.min_points_in_map)),
               kMinPointsForScale);
  const auto adjust = [this, reruns] {
    int r = global_bundle_adjust();
    for (int i = 0; i < reruns && r != 0; ++i) r = global_bundle_adjust();
    return r;
  };
  const auto big_enough = [&] {
    return m->keyframes.size() >= 2 && live_point_count(*m) >= min_points;
  };

  if (adjust() == 1 || !big_enough()) return nullptr;
  m->keyframe_by_id(id_a).update_patch_warps();
  m->keyframe_by_id(id_b).update_patch_warps();
  hooks.create_points(parameters.point_creation, *m, m->keyframe_by_id(id_a), id_b,
                      last_tracker_frame.load(), true, nullptr, &stopped);
  if (adjust() != 0 || !big_enough()) return nullptr;
  m->revision = 1;

  // Scale: the main plane's point (else the points' centroid) at distance 1 from the first
  // camera. A degenerate reference would publish NaN poses: the start fails instead.
  m->reset_planes();
  m->update_planes(last_tracker_frame.load());
  TooN::Vector<3> reference = TooN::Zeros;
  if (const std::optional<Plane> plane = m->main_plane()) {
    reference = plane->point;
  } else {
    std::size_t count = 0;
    for (const MapPoint& p : m->points) {
      if (p.deleted) continue;
      reference += p.position;
      ++count;
    }
    reference /= static_cast<double>(count);
  }
  const double distance = std::sqrt(reference * reference);
  if (!(distance > 0) || !std::isfinite(distance)) return nullptr;
  const double scale = 1 / distance;
  m->rescale(scale);
  // Rescaling moves points and cameras only: the planes found above must follow, or the
  // published map's main plane would sit at the old scale.
  for (MapPlane& plane : m->planes) {
    plane.point *= scale;
    plane.update_pose();
  }
  m->saved_main_plane_pose.get_translation() *= scale;
  m->keyframe_by_id(id_a).update_patch_warps();
  m->keyframe_by_id(id_b).update_patch_warps();

  m->relocalizer->add_keyframe(*m, id_a);
  m->relocalizer->add_keyframe(*m, id_b);
  return m;
}

}  // namespace slam
