// The background mapper of one map: it owns a private working map that only its own worker
// thread edits, takes the tracker's key frames from a queue, applies the tracker's point
// requests, grows, adjusts and culls the map, and after every step publishes the working map as
// an immutable snapshot. Public calls are for the frame thread unless noted; the destructor may
// run on any thread but the mapper's own worker. Poses are world to camera.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/measurement.h"
#include "sdk/vision/detected_corner.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class KeyFrameQueue;

// Mapping modes (applied_mode, requested_mode).
enum MapperMode : int {
  kMapperModeNormal = 0,
  kMapperModeTracker = 1,     // the map is only maintained; new key frames are temporary
  kMapperModeContinuous = 2,  // continuous planar mapping of a target map
  kMapperModeOneKeyFrame = 3  // planar mapping that never drops a key frame
};

class Mapper {
 public:
  // A corner of the previous key frame and the same corner followed into the new one.
  using CornerPair = std::pair<SIFT::DetectedCorner, SIFT::DetectedCorner>;

  // One key frame handed over by the tracker, with the tracker's measurements of existing map
  // points in it and the corners it followed from the previous key frame. The key frame's
  // pyramid and template are shared with the tracker, never written through this record.
  struct QueuedKeyFrame {
    KeyFrame keyframe;
    std::vector<Measurement> measurements;
    std::vector<CornerPair> corner_pairs;
    std::uint64_t sequence = 0;  // set by the queue: records pushed before it, plus one
  };
  struct PointNormalRequest {
    int point_id = -1;
    TooN::Vector<3> normal = TooN::Zeros;  // world, unit
  };
  struct PointStatisticsRequest {
    int point_id = -1;
    float x = 0, y = 0;  // pixels of level
    int level = 0;
    int frame = 0;  // the tracker's frame number
  };

  // The state shared by the mapper's threads and its map-building steps (mapper_impl.h).
  struct Impl;

  // Reads every parameter from the configuration store; starts no thread.
  Mapper();
  // Stops the worker, waits for it, then releases the working map; published snapshots live
  // on with their other holders.
  virtual ~Mapper();
  Mapper(const Mapper&) = delete;
  Mapper& operator=(const Mapper&) = delete;

  // Installs an existing map as the working map (shared, not copied); a null map does
  // nothing. replan redetects the planes keeping the stored main plane; publish_and_start
  // publishes it and starts the queue thread. A running queue thread is stopped and waited
  // for first.
  void set_map(const std::shared_ptr<Map>& map, bool replan, bool publish_and_start);
  // Starts the queue thread ("MapperProcessQueue") when a working map exists and no worker
  // runs; a stopped mapper stays stopped.
  void start();
  // Ends the two-view start's wait and the queue thread's loop; does not wait for the thread.
  void stop();
  // Waits for the worker thread last started. Never call it from that thread.
  void join();
  // The queue thread applies the mode at its next iteration.
  void set_mode(int mode);

  // Starts building a first map from two views on the thread "MapperStereoInitWorker".
  // second_pose is the second view's pose with the first camera as the world; pairs are
  // (first-view corner, second-view corner) with the point id of each pair in ids; gravity
  // vectors in each camera's frame. Inputs are copied (pyramids shared, and never changed by
  // the caller afterwards). initializing() is true until the thread has published the map or
  // given up. Returns true once the thread runs.
  bool start_stereo_init(const vision::CameraModel& camera, const TooN::SE3<double>& second_pose,
                         const std::vector<CornerPair>& pairs, const std::vector<int>& ids,
                         const std::shared_ptr<SIFT::Pyramid>& first,
                         const std::shared_ptr<SIFT::Pyramid>& second,
                         const TooN::Vector<3>& first_gravity,
                         const TooN::Vector<3>& second_gravity);
  bool initializing() const;

  // Queues a key frame (copied) at the back, or at the front when prioritised, and wakes the
  // worker; an abortable adjustment in progress stops. False, with nothing queued, while the
  // developer switch that disables mapping is on.
  bool add_keyframe(const KeyFrame& keyframe, const std::vector<Measurement>& measurements,
                    const std::vector<CornerPair>& pairs, bool prioritised);
  // The tracker reads the number of waiting key frames from it.
  KeyFrameQueue& keyframe_queue();

  // Point requests from the tracker, applied by the worker at its next iteration; ids that
  // are gone by then are dropped.
  void request_point_normal(int point_id, const TooN::Vector<3>& normal_world);
  void request_point_update(int point_id, const TooN::Vector<3>& normal_world) {
    request_point_normal(point_id, normal_world);
  }
  void request_point_statistics(int point_id, float x, float y, int level, int frame);
  void request_point_removal(int point_id);

  // The last published snapshot, never modified again; null before the first publication.
  // Any thread.
  std::shared_ptr<Map> published_map() const;

  // Values the frame thread reads (any thread).
  int requested_mode() const;
  int applied_mode() const;
  // Size of the map's point-id table when tracker mode began: points with ids from here on
  // were added in tracker mode.
  int tracker_mode_first_point_id() const;
  // Bytes of the last estimate made by culling.
  int memory_estimate() const;
  // Memory budget in bytes, -1 for none.
  int max_size_bytes() const;
  // memory_estimate / max_size_bytes, both read as unsigned 32-bit numbers; 0 when the limit
  // is 0.
  float progress() const;
  double new_keyframe_overlap_threshold() const;
  int max_keyframe_queue_size() const;
  int stop_after_n_keyframes() const;

  // One culling pass on the working map; for a mapper without a running thread (map-file
  // reading) or on its worker. The flag is unused.
  void cull_keyframes(bool flag = false);
  // The memory estimate in bytes: live snapshots, pyramids and templates included.
  int memory_usage();
  // The working map; for a mapper without a running thread (or its worker).
  std::shared_ptr<Map> working_map() const;

  // The shared state, for the two-view build and tests.
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// The mapper's work queue of key frames. Any thread; a queue once interrupted stays
// interrupted and never blocks again.
class KeyFrameQueue {
 public:
  using Record = Mapper::QueuedKeyFrame;

  KeyFrameQueue() = default;
  KeyFrameQueue(const KeyFrameQueue&) = delete;
  KeyFrameQueue& operator=(const KeyFrameQueue&) = delete;

  void push_front(Record record);
  void push_back(Record record);
  // Takes the front record; std::out_of_range "Empty queue access exception" when empty.
  Record pop();
  // Blocks while the queue is empty and not interrupted.
  void wait();
  void interrupt();
  bool interrupted() const;
  std::size_t size() const;
  bool empty() const;
  // Records pushed so far, and whether one of the first `count` pushed is still queued.
  std::uint64_t pushed() const;
  bool holds_any_of_first(std::uint64_t count) const;

 private:
  void push(Record record, bool front);

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<Record> records_;
  std::uint64_t pushed_ = 0;
  bool running_ = true;
};

}  // namespace slam
