// Detection and map initialisation: idle, track_initial_features,
// wait_for_mapper_initialization and validate_slam_map.
#include "sdk/engine/video_frame_analyzer_impl.h"

namespace slam {

void VideoFrameAnalyzer::Impl::enter_idle() {}
void VideoFrameAnalyzer::Impl::update_idle() {}
void VideoFrameAnalyzer::Impl::enter_track_initial_features() {}
void VideoFrameAnalyzer::Impl::update_track_initial_features() {}
void VideoFrameAnalyzer::Impl::exit_track_initial_features() {}
void VideoFrameAnalyzer::Impl::update_wait_for_mapper_initialization() {}
void VideoFrameAnalyzer::Impl::update_validate_slam_map() {}

}  // namespace slam
