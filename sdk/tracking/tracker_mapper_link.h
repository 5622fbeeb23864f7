// What the frame tracker needs of the background mapper: its published map snapshot, its
// key-frame queue and its request queues. The tracker calls these on the frame thread; an
// implementation takes the mapper's own locks. Tests implement it with a recording fake.
#pragma once

#include <TooN/TooN.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/measurement.h"
#include "sdk/vision/detected_corner.h"

namespace slam {

// The mapper's settings that the key-frame decision weighs.
struct KeyframeSettings {
  double new_keyframe_overlap_threshold = 0.2;
  int max_keyframe_queue_size = 3;
  int stop_after_n_keyframes = -1;  // -1: never stop
  // 0 normal, 1 tracker mode (the map is not extended), 2 continuous planar mapping,
  // 3 one-key-frame planar mapping.
  int mode = 0;
};

class TrackerMapperLink {
 public:
  virtual ~TrackerMapperLink() = default;

  // The last published snapshot, null before the first; never written by anyone (the
  // tracker reads it as it is and keeps what it learns of points apart).
  virtual std::shared_ptr<Map> published_map() = 0;
  virtual std::size_t keyframe_queue_size() = 0;
  virtual bool keyframe_queue_empty() = 0;
  virtual KeyframeSettings keyframe_settings() = 0;
  // A corner of the previous key frame and where it was followed to in this one.
  using CornerPair = std::pair<SIFT::DetectedCorner, SIFT::DetectedCorner>;

  // Queues copies of the key frame and both lists (at the front with priority); false, with
  // nothing queued, while mapping is disabled.
  virtual bool add_keyframe(const KeyFrame& keyframe, const std::vector<Measurement>& measurements,
                            const std::vector<CornerPair>& corners, bool priority) = 0;
  virtual void request_point_update(int point_id, const TooN::Vector<3>& normal_world) = 0;
  virtual void request_point_statistics(int point_id, float x, float y, int level, int frame) = 0;
  virtual void request_point_removal(int point_id) = 0;
};

}  // namespace slam
