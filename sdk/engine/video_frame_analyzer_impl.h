// The frame analyzer's private state, shared by the files that hold its state handlers.
// Frame thread only.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/engine/destructor_queue.h"
#include "sdk/engine/state_machine.h"
#include "sdk/engine/video_frame_analyzer.h"
#include "sdk/mapping/basic_initializer.h"
#include "sdk/mapping/mapper.h"
#include "sdk/tracking/planar_map_handler.h"
#include "sdk/tracking/planar_object_finder.h"
#include "sdk/tracking/tracker.h"
#include "sdk/vision/pyramid.h"

namespace slam {

class Map;
class Relocalizer;

struct VideoFrameAnalyzer::Impl {
  double ssd_threshold;
  double min_retry_time;
  int max_test_per_frame;
  std::shared_ptr<SIFT::Pyramid> frame;
  vision::CameraModel camera;
  std::vector<double> template_retry_times;
  std::unique_ptr<Tracker> tracker;
  std::unique_ptr<PlanarObjectFinder> object_finder;
  std::unique_ptr<PlanarMapHandler> planar_maps;
  std::map<std::string, TargetInfo> targets;
  std::vector<std::string> target_ids;
  int next_target = 0;
  std::string last_target_id;
  std::string detected_target_id;
  // Targets the app asked for: the round-robin of a scan activates only these.
  std::set<std::string> requested_targets;
  int failure_count = 0;
  double dt = 0;
  TooN::Vector<3> accelerometer = TooN::makeVector<double>(NAN, NAN, NAN);
  std::optional<TooN::Vector<3>> rotation_rate;
  std::optional<TooN::Vector<3>> user_acceleration;
  std::optional<TooN::Vector<3>> gravity;
  bool gyro_bias_correction = true;
  bool device_moving = true;
  bool last_sample_moving = false;
  int same_decision_run = 0;
  bool moving = true;
  TooN::Vector<3> accelerometer_filtered = TooN::Zeros;
  std::unique_ptr<vision::CameraModelFactory> camera_factory;
  // Retired mappers and relocalisers, destroyed off the frame thread.
  DestructorQueue retired;
  BasicInitializer initializer;
  // The mapper of the map being built or tracked; null without one.
  std::unique_ptr<Mapper> mapper;
  // Makes the mapper of each new map (default_mapper when empty); tests hand theirs hooks.
  std::function<std::unique_ptr<Mapper>()> make_mapper;
  // The initialiser's restart count when it handed its views to the mapper.
  int restarts_at_two_view_start = -1;
  // The relocaliser the last asynchronous search went to. Held until that search has let go
  // of its map, so that the search's clean-up never releases the last hold on the
  // relocaliser's own worker (which could then only be let go, never joined).
  std::shared_ptr<Relocalizer> searching_relocalizer;
  bool map_expansion = false;
  // Set by shut_down: no frame, map or target is taken any more, so no thread starts again.
  bool closed = false;
  bool reset_requested = false;
  bool initialization_requested = false;
  // Draws of the relocalisation choices (descriptors or templates, the templates' visiting
  // order); tests replace it.
  std::function<int()> random = [] { return std::rand(); };
  StateMachine machine;

  Impl();
  ~Impl();

  void process_frame(const void* pixels, double dt_seconds, int video_format, double width,
                     double height, const OptionalVector3f& accelerometer_sample,
                     const OptionalVector3f& rotation_rate_sample,
                     const OptionalVector3f& user_acceleration_sample,
                     const OptionalVector3f& gravity_sample, bool bias_correction,
                     int camera_parameter);
  void decide_motion(const OptionalVector3f& accelerometer_sample,
                     const OptionalVector3f& rotation_rate_sample,
                     const OptionalVector3f& user_acceleration_sample);
  void update_camera_model(double width, double height, int camera_parameter);
  void build_pyramid(const void* pixels, int video_format, int width, int height);
  void dispatch();
  void reset();
  void track();
  bool is_initializing() const;
  int state_code() const;

  // State handlers, one file per group of states: analyzer_initialization_states.cpp
  // (idle, track_initial_features, wait_for_mapper_initialization, validate_slam_map),
  // analyzer_map_states.cpp (track_slam_map), analyzer_target_states.cpp (scan_for_targets,
  // track_planar_object).
  void enter_idle();
  void update_idle();
  void enter_scan_for_targets();
  void update_scan_for_targets();
  void enter_track_planar_object();
  void update_track_planar_object();
  void enter_track_initial_features();
  void update_track_initial_features();
  void exit_track_initial_features();
  void update_validate_slam_map();
  void update_track_slam_map();
  void update_wait_for_mapper_initialization();
  void start_tracking_new_map();
  // The current frame's pose in a new map from the initialiser's tracked corners, when it
  // still follows the first view of that map.
  std::optional<TooN::SE3<double>> pose_from_initial_features(const Map& map) const;
  bool has_stable_map() const;
  // Stops the mapper and hands it to the disposal thread; mapper becomes null.
  void retire_mapper();
  // Cancels the search of searching_relocalizer and hands the relocaliser to the disposal
  // thread, which lets go of it once the search has ended.
  void retire_relocalizer();
  // Ends every background thread and waits for it (see VideoFrameAnalyzer::shut_down).
  void shut_down();
  static std::unique_ptr<Mapper> default_mapper();
  // The gravity sample when there is one, else the accelerometer.
  TooN::Vector<3> initializer_gravity() const;
  std::optional<TooN::SE3<double>> feed_initializer();

  // Image targets (analyzer_target_states.cpp).
  void add_target(const std::string& id, const std::string& path, const TargetInfo& info);
  void remove_target(const std::string& id);
  void activate_target(const std::string& id);
  void deactivate_targets();
  void scan_for_targets();
  // Chooses the targets the finder searches in this frame (at most track_per_frame).
  void rotate_active_targets();
  // Starts tracking the detection's target; false when it was not usable.
  bool start_planar_tracking(const PlanarObjectFinder::Detection& detection);
  bool is_target_out_of_view() const;
  // A mapper on the tracker's map (apply_planar_tracking_strategy), the tracker moved to the
  // mapper's published snapshot.
  void track_mapper_snapshot();

  // Map tracking and relocalisation (analyzer_map_states.cpp).
  void load_map(std::shared_ptr<Map> map);
  // The leaky failure counter after a frame: one up for a failed frame, one down (not below
  // 0) for a good one, capped at 10 once relocalisation runs (from 5 on).
  static int next_failure_count(int count, bool tracking_good);
  void apply_planar_tracking_strategy();
  // True when a finished search gave a pose and the tracker was reset to it.
  bool poll_relocalization();
  void start_relocalization();
  void relocalize_from_templates();
  // The rotation a template alignment starts from: the frame's in-plane gravity (x, y of the
  // accelerometer) turned onto the key frame's (x, y of its gravity vector).
  static TooN::Matrix<2> template_start_rotation(const TooN::Vector<3>& frame_accelerometer,
                                                 const TooN::Vector<3>& keyframe_gravity);

  std::vector<StateMachine::State> state_table();
};

}  // namespace slam
