// Tracking a map: track_slam_map.
#include "sdk/engine/video_frame_analyzer_impl.h"

namespace slam {

void VideoFrameAnalyzer::Impl::update_track_slam_map() {}

}  // namespace slam
