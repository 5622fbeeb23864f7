// Image targets: scan_for_targets and track_planar_object.
#include "sdk/engine/video_frame_analyzer_impl.h"

namespace slam {

void VideoFrameAnalyzer::Impl::enter_scan_for_targets() {
  if (!object_finder) object_finder = std::make_unique<PlanarObjectFinder>();
}
void VideoFrameAnalyzer::Impl::update_scan_for_targets() {}
void VideoFrameAnalyzer::Impl::enter_track_planar_object() { failure_count = 0; }
void VideoFrameAnalyzer::Impl::update_track_planar_object() {}

}  // namespace slam
