// Loading a saved map into the analyzer: the map replaces whatever was tracked, keeps only its
// stored main plane, and tracking (with relocalisation) starts in it.
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"

namespace slam {

void VideoFrameAnalyzer::Impl::load_map(const std::shared_ptr<Map>& map) {
  if (!map) return;
  enter_idle();
  tracker.reset();
  // With map expansion on, a mapper would take the map here and redetect its planes; the SDK
  // has no mapper yet, so the map is tracked as loaded in either case.
  map->reset_planes();
  map->restore_main_plane();
  reset_requested = false;
  tracker = std::make_unique<Tracker>(map);
  machine.transition_to("track_slam_map");
}

void VideoFrameAnalyzer::load_map(std::shared_ptr<Map> map) {
  impl_->load_map(map);
}

}  // namespace slam
