// The tracker's link to a real background mapper: forwards each request to the mapper and
// refuses key frames while the SDK's mapping switch (30) is on. Holds the mapper by reference;
// the mapper must outlive the link. Frame thread.
#pragma once

#include "sdk/mapping/mapper.h"
#include "sdk/tracking/tracker_mapper_link.h"

namespace slam {

class MapperLink : public TrackerMapperLink {
 public:
  explicit MapperLink(Mapper& mapper) : mapper_(mapper) {}

  std::shared_ptr<Map> published_map() override;
  std::size_t keyframe_queue_size() override;
  bool keyframe_queue_empty() override;
  KeyframeSettings keyframe_settings() override;
  bool add_keyframe(const KeyFrame& keyframe, const std::vector<Measurement>& measurements,
                    const std::vector<CornerPair>& corners, bool priority) override;
  void request_point_update(int point_id, const TooN::Vector<3>& normal_world) override;
  void request_point_statistics(int point_id, float x, float y, int level, int frame) override;
  void request_point_removal(int point_id) override;

 private:
  Mapper& mapper_;
};

}  // namespace slam
