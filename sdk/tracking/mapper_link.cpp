/*
 * Each method passes the tracker's request straight to the held mapper. add_keyframe is the
 * exception: it first checks the global mapping-disabled switch and refuses without reaching the
 * mapper. keyframe_settings gathers four mapper values into one struct for the tracker's key-frame
 * decision.
 */
#include "sdk/tracking/mapper_link.h"

#include "sdk/core/global_state.h"

namespace slam {

std::shared_ptr<Map> MapperLink::published_map() {
  return mapper_.published_map();
}

std::size_t MapperLink::keyframe_queue_size() {
  // Read from the mapper on every call, so the size is the queue's at that moment.
  return mapper_.keyframe_queue().size();
}

bool MapperLink::keyframe_queue_empty() {
  return mapper_.keyframe_queue().empty();
}

KeyframeSettings MapperLink::keyframe_settings() {
  KeyframeSettings s;
  s.new_keyframe_overlap_threshold = mapper_.new_keyframe_overlap_threshold();
  s.max_keyframe_queue_size = mapper_.max_keyframe_queue_size();
  s.stop_after_n_keyframes = mapper_.stop_after_n_keyframes();
  // The mode given to the decision, where 1 stops all key frames.
  s.mode = mapper_.applied_mode();
  return s;
}

bool MapperLink::add_keyframe(const KeyFrame& keyframe,
                              const std::vector<Measurement>& measurements,
                              const std::vector<CornerPair>& corners, bool priority) {
  // While the switch is on, false is returned and the mapper's queue stays as it was.
  if (GlobalState::get(GlobalState::kMappingDisabled)) return false;
  return mapper_.add_keyframe(keyframe, measurements, corners, priority);
}

void MapperLink::request_point_update(int point_id, const TooN::Vector<3>& normal_world) {
  mapper_.request_point_update(point_id, normal_world);
}

void MapperLink::request_point_statistics(int point_id, float x, float y, int level, int frame) {
  mapper_.request_point_statistics(point_id, x, y, level, frame);
}

void MapperLink::request_point_removal(int point_id) {
  mapper_.request_point_removal(point_id);
}

}  // namespace slam
