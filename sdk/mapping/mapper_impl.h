// The mapper's inner state and its map-building steps, shared by the mapper's source files
// (threads and publication, key-frame processing, culling, the two-view build) and their
// tests. Everything not marked otherwise belongs to the worker thread that owns working_map
// (or, before any worker runs, to the thread that installs the map).
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <boost/random/mersenne_twister.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/point_creation.h"
#include "sdk/vision/occupancy_grid.h"

namespace vision {
class ConfigStore;
}

namespace slam {

class KeyFrameTemplate;
class SnapshotPool;

// The mapper's parameters as the configuration store holds them (mode changes applied on
// top). Values the frame thread reads live in atomics of Mapper::Impl as well.
struct MapperParameters {
  double new_keyframe_overlap_threshold = 0;
  int max_keyframe_queue_size = 0;
  double reference_scale = 0;
  int keyframe_culling_threshold = 0;
  int force_global_bundleadjust_threshold = 0;
  int measurement_culling_threshold = 0;
  int local_bundleadjustment_threshold = 0;
  int max_unadjusted_keyframes = 0;
  int num_keyframes_local_bundleadjust = 0;
  int init_bundleadjuster_reruns = 0;
  int min_points_in_map = 0;
  bool force_local_ba_after_new_keyframe = false;
  float new_keyframe_potential_gain_threshold = 4.0f;
  int max_size_bytes = -1;  // -1: no limit
  int stop_after_n_keyframes = -1;
  int max_inlier_variance_px = 2;
  PointCreationParameters point_creation;
  int force_big_local_bundleadjust_threshold = 40;
  int num_keyframes_big_local_bundleadjust = 20;
  int num_fix_keyframes_local_bundleadjust = 2;
  int num_fix_keyframes_big_local_bundleadjust = 5;
  bool should_run_big_local_bundleadjustment = true;
  bool should_run_global_bundleadjustment = false;
};

// Reads every mapper key with its code default (the store writes missing defaults back).
MapperParameters read_mapper_parameters(vision::ConfigStore& config);

// What applying a mode changes, given the parameters as configured and the map the mode meets.
struct ModeChange {
  int tracker_mode_first_keyframe = 0;
  int tracker_mode_first_point_id = 0;
  bool sets_tracker_bookkeeping = false;
};
// Applies the parameter changes of mode (0-3) to parameters just read from config, for a map
// with keyframe_count key frames and a point-id table of point_id_count entries.
ModeChange apply_mode_parameters(MapperParameters& parameters, int mode,
                                 vision::ConfigStore& config, int keyframe_count,
                                 int point_id_count);

// The queue thread's choice of the next step.
enum class MapperStep { kBigLocal, kGlobal, kKeyFrame, kLocal, kRelocalizer, kWait };
struct StepInputs {
  bool local_ba_pending = false;
  bool big_local_ba_pending = false;
  bool global_ba_pending = false;
  std::size_t keyframe_count = 0;
  std::size_t queued_keyframes = 0;
  bool relocalizer_backlog = false;
  int force_big_local_bundleadjust_threshold = 40;
  int force_global_bundleadjust_threshold = 0;
};
MapperStep choose_step(const StepInputs& in);

// The map-growing operations the key-frame processing calls: point creation, point search,
// bundle-adjustment runs and normals by tensor voting by default; tests put fakes in their
// place to count calls or fail on purpose.
struct MapperHooks {
  // New points between source and the key frame with target_id; grids (five, may be null)
  // mark where the source key frame's measurements already are.
  // stop: polled as the creation goes, which ends early once it is set.
  std::function<void(const PointCreationParameters& parameters, Map& map, KeyFrame& source,
                     int target_id, int stamp, bool refine, std::vector<OccupancyGrid>* grids,
                     const std::atomic<bool>* stop)>
      create_points;
  // The point's measurement in the key frame near predicted_level0 (level-0 pixels), or
  // nothing.
  std::function<std::optional<Measurement>(Map& map, KeyFrame& keyframe, MapPoint& point,
                                           const TooN::Vector<2>& predicted_level0)>
      find_point;
  // One bundle-adjustment run: 0 converged, 2 stopped after progress, 1 no result.
  std::function<int(Mapper::Impl& mapper, int window_count, int fixed_count, bool abortable,
                    bool random_centre)>
      bundle_adjust;
  // For each point index of indices, the dominant direction of its neighbours' tensor votes
  // and its confidence, into out (same order); once stop is set, out may end short.
  std::function<void(Map& map, const std::vector<int>& indices,
                     std::vector<std::pair<TooN::Vector<3>, double>>& out,
                     const std::atomic<bool>* stop)>
      normal_votes;
};
// The real operations.
MapperHooks default_mapper_hooks();

struct Mapper::Impl : std::enable_shared_from_this<Mapper::Impl> {
  Impl();
  ~Impl();

  // Parameters: worker thread only; the frame thread reads the atomic copies below.
  MapperParameters parameters;
  std::atomic<double> new_keyframe_overlap_threshold{0};
  std::atomic<int> max_keyframe_queue_size{0};
  std::atomic<int> stop_after_n_keyframes{-1};
  std::atomic<int> max_size_bytes{-1};

  std::vector<std::weak_ptr<Map>> seen_maps;
  std::vector<std::weak_ptr<SIFT::Pyramid>> seen_pyramids;
  std::vector<std::weak_ptr<KeyFrameTemplate>> seen_templates;

  std::atomic<bool> initializing{false};
  std::atomic<int> applied_mode{0};
  std::atomic<int> requested_mode{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};  // stop() was called: never start again
  std::atomic<bool> keyframe_pending{false};
  bool local_ba_pending = false;
  bool big_local_ba_pending = false;
  bool global_ba_pending = false;
  int last_keyframe_id = -1;
  std::atomic<int> last_tracker_frame{0};
  int tracker_mode_first_keyframe = 0;
  int tracker_mode_cull_index = 0;
  std::atomic<int> tracker_mode_first_point_id{0};

  std::mutex worker_mutex;  // guards the worker handle itself (start, join, destroy)
  std::thread worker;

  std::shared_ptr<Map> working_map;
  mutable std::mutex publish_mutex;
  std::shared_ptr<Map> published;
  std::shared_ptr<SnapshotPool> snapshot_pool;

  std::mutex removal_mutex;
  std::deque<int> removal_requests;
  std::mutex normal_mutex;
  std::deque<PointNormalRequest> normal_requests;
  std::mutex statistics_mutex;
  std::deque<PointStatisticsRequest> statistics_requests;

  std::atomic<int> memory_estimate{0};
  // What the last culling pass saw, so that the next one learns how far the estimate grows
  // between passes beyond the images it let in (see cull_keyframes).
  struct CullingHistory {
    long long estimate = -1;  // -1: no pass yet
    std::size_t incoming_bytes = 0;
    std::size_t removed_image_bytes = 0;
    long long largest_overrun = 0;
  } culling_history;
  int knn_max_leaf = 10;  // leaf size of the point trees, read once at construction
  boost::random::mt11213b random{5489u};
  KeyFrameQueue keyframe_queue;
  std::set<int> unadjusted_keyframes;
  std::vector<int> relocalizer_backlog;
  MapperHooks hooks;

  // Ids of erased points, gathered to be given out again once nothing names their old points:
  // no copy of the map made before the gathering (the tracker's, a search's, a snapshot),
  // no key frame or request queued from such a copy.
  struct PointIdRecycling {
    bool gathering = false;
    std::vector<int> ids;
    std::weak_ptr<const int> earlier_copies;  // the epoch every earlier copy shares
    bool copies_gone = false;
    std::uint64_t queued_before = 0;  // key frames pushed by the time the copies were gone
  } point_id_recycling;
  // Gathering starts when fewer ids than this are left to give out.
  int point_id_reserve = 8192;

  // Parameters and modes (mapper_keyframes.cpp).
  void read_parameters();
  void apply_mode();

  // Threads, requests and publication (mapper.cpp).
  void start();
  void stop();
  void join();
  void process_queue();
  void run_one_iteration();
  void publish_map();
  void apply_point_removal_requests();
  void apply_point_normal_requests();
  void apply_point_statistics_requests();
  // Both before the request queues are drained (watch) and after (recycle), every iteration.
  void watch_point_id_holders();
  void recycle_point_ids();
  void note_seen(const std::shared_ptr<Map>& map);
  void note_seen(const std::shared_ptr<SIFT::Pyramid>& pyramid);
  void note_seen(const std::shared_ptr<KeyFrameTemplate>& keyframe_template);
  void install_map(const std::shared_ptr<Map>& map, bool replan, bool publish_and_start);

  // Key-frame processing (mapper_keyframes.cpp).
  void process_keyframe();
  void triangulate_new_points(KeyFrame& first, KeyFrame& second,
                              const std::vector<Mapper::CornerPair>& pairs, bool refine,
                              const std::vector<int>* point_ids);
  int nearest_keyframe(int index, double* distance_out, bool skip_virtual);
  void estimate_normals();

  // Bundle-adjustment entries and their windows (mapper_adjustment.cpp).
  int local_bundle_adjust();
  int big_local_bundle_adjust();
  int global_bundle_adjust();
  void select_ba_window(KeyFrame& centre, unsigned count, std::set<int>& window);
  std::set<int> window_point_ids(const std::set<int>& keyframes) const;
  std::set<int> select_fixed_keyframes(const std::set<int>& points, const std::set<int>& excluded,
                                       unsigned count) const;
  int merge_points();

  // Culling and the memory estimate (keyframe_culling.cpp).
  // incoming_bytes: what the key frame about to be added will hold (its pyramid and template),
  // so that the map stays within its budget once it is added.
  void cull_keyframes(std::size_t incoming_bytes = 0);
  // One pass against the budget, the estimate already taken, keeping growth_allowance bytes
  // spare for what the next key frame brings beyond its images.
  void cull_pass(int estimate, std::size_t incoming_bytes, std::size_t growth_allowance);
  static std::size_t keyframe_image_bytes(const KeyFrame& keyframe);
  int memory_usage();

  // The two-view build (mapper_two_view.cpp).
  void stereo_init_worker(vision::CameraModel camera, TooN::SE3<double> second_pose,
                          std::vector<Mapper::CornerPair> pairs, std::vector<int> ids,
                          std::shared_ptr<SIFT::Pyramid> first,
                          std::shared_ptr<SIFT::Pyramid> second, TooN::Vector<3> first_gravity,
                          TooN::Vector<3> second_gravity);
  std::shared_ptr<Map> stereo_init(
      const vision::CameraModel& camera, const TooN::SE3<double>& second_pose,
      const std::vector<Mapper::CornerPair>& pairs, const std::vector<int>& ids,
      const std::shared_ptr<SIFT::Pyramid>& first, const std::shared_ptr<SIFT::Pyramid>& second,
      const TooN::Vector<3>& first_gravity, const TooN::Vector<3>& second_gravity, bool refine);
};

}  // namespace slam
