// Building a first map from two views on the mapper's own thread.
#include <iostream>

#include "sdk/core/guarded.h"
#include "sdk/core/thread_util.h"
#include "sdk/mapping/mapper_impl.h"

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

// Placeholder until the two-view build lands: no map.
std::shared_ptr<Map> Mapper::Impl::stereo_init(
    const vision::CameraModel&, const TooN::SE3<double>&, const std::vector<Mapper::CornerPair>&,
    const std::vector<int>&, const std::shared_ptr<SIFT::Pyramid>&,
    const std::shared_ptr<SIFT::Pyramid>&, const TooN::Vector<3>&, const TooN::Vector<3>&, bool) {
  return nullptr;
}

}  // namespace slam
