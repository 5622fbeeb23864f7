#include "sdk/mapping/mapper.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/core/global_state.h"
#include "sdk/core/guarded.h"
#include "sdk/core/thread_util.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/snapshot_pool.h"
#include "sdk/vision/key_frame_template.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

// How much nicer than the frame thread the queue thread runs. Real-time policies are left
// alone: a process running as root would let even the lowest real-time priority starve the
// frame thread.
constexpr int kWorkerNiceness = 5;

void lower_worker_priority() {
  const long tid = syscall(SYS_gettid);
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current + kWorkerNiceness);
}

template <typename T>
void note_weak(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& object) {
  if (!object) return;
  for (const std::weak_ptr<T>& entry : list) {
    if (entry.lock() == object) return;
  }
  list.push_back(object);
}

// Takes the front record of a request queue under its mutex; false when it is empty.
template <typename T>
bool take_front(std::mutex& mutex, std::deque<T>& queue, T& out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (queue.empty()) return false;
  out = queue.front();
  queue.pop_front();
  return true;
}

// Every snapshot copies the map's free ids: a bounded batch keeps them few, and the next
// gathering takes the rest.
constexpr std::size_t kMostIdsPerGathering = 16384;

}  // namespace

// ---- KeyFrameQueue ----

void KeyFrameQueue::push_front(Record record) {
  push(std::move(record), true);
}

void KeyFrameQueue::push_back(Record record) {
  push(std::move(record), false);
}

void KeyFrameQueue::push(Record record, bool front) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record.sequence = ++pushed_;
    if (front) {
      records_.push_front(std::move(record));
    } else {
      records_.push_back(std::move(record));
    }
  }
  condition_.notify_one();
}

KeyFrameQueue::Record KeyFrameQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.empty()) throw std::out_of_range("Empty queue access exception");
  Record record = std::move(records_.front());
  records_.pop_front();
  return record;
}

void KeyFrameQueue::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // One mutex for the records, the flag and the condition: a push or an interrupt between
  // the check and the wait cannot be missed.
  condition_.wait(lock, [this] { return !records_.empty() || !running_; });
}

void KeyFrameQueue::interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  condition_.notify_all();
}

bool KeyFrameQueue::interrupted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !running_;
}

std::size_t KeyFrameQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

bool KeyFrameQueue::empty() const {
  return size() == 0;
}

std::uint64_t KeyFrameQueue::pushed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_;
}

bool KeyFrameQueue::holds_any_of_first(std::uint64_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [count](const Record& r) { return r.sequence <= count; });
}

// ---- Mapper::Impl: threads, requests, publication ----

Mapper::Impl::Impl() : snapshot_pool(SnapshotPool::create()), hooks(default_mapper_hooks()) {}

Mapper::Impl::~Impl() {
  snapshot_pool->close();
}

void Mapper::Impl::start() {
  if (!working_map || stopped.load()) return;
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id()) return;
    previous = std::move(worker);
  }
  // The previous worker is the two-view thread, finished by now (its caller saw initializing
  // clear); waiting for it keeps every thread accounted for.
  if (previous.joinable()) previous.join();
  // The config key is read (and its default stored) as before; the frame thread's priority is
  // not raised here, for the same reason the worker's is not.
  vision::global_config.get_bool("slam.high_foreground_priority", false);
  running = true;
  std::lock_guard<std::mutex> lock(worker_mutex);
  // The thread keeps the state alive: should the mapper be destroyed from this very thread,
  // the state outlives the detached loop.
  std::shared_ptr<Impl> self = shared_from_this();
  worker = std::thread([self] { self->process_queue(); });
}

void Mapper::Impl::stop() {
  stopped = true;
  initializing = false;
  running = false;
  // An abortable adjustment in progress ends at its next check, as for a new key frame.
  keyframe_pending = true;
  // An interrupted queue never blocks, so a worker between its check and its wait still ends.
  keyframe_queue.interrupt();
}

void Mapper::Impl::join() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) {
      // Destroyed from its own worker: a thread cannot wait for itself.
      worker.detach();
      return;
    }
    finished = std::move(worker);
  }
  finished.join();
}

void Mapper::Impl::process_queue() {
  util::set_thread_name("MapperProcessQueue");
  lower_worker_priority();
  util::guarded("MapperProcessQueue", [this] {
    while (running.load()) run_one_iteration();
  });
  // A failed step ends the loop; the mapper stays stoppable and its last snapshot readable.
  running = false;
}

void Mapper::Impl::run_one_iteration() {
  watch_point_id_holders();
  apply_point_removal_requests();
  apply_point_normal_requests();
  apply_point_statistics_requests();
  recycle_point_ids();
  publish_map();
  apply_mode();
  if (!running.load()) return;

  StepInputs in;
  in.local_ba_pending = local_ba_pending;
  in.big_local_ba_pending = big_local_ba_pending;
  in.global_ba_pending = global_ba_pending;
  in.keyframe_count = working_map->keyframes.size();
  in.queued_keyframes = keyframe_queue.size();
  in.relocalizer_backlog = !relocalizer_backlog.empty();
  in.force_big_local_bundleadjust_threshold = parameters.force_big_local_bundleadjust_threshold;
  in.force_global_bundleadjust_threshold = parameters.force_global_bundleadjust_threshold;
  switch (choose_step(in)) {
    case MapperStep::kBigLocal:
      big_local_bundle_adjust();
      break;
    case MapperStep::kGlobal:
      global_bundle_adjust();
      break;
    case MapperStep::kKeyFrame:
      process_keyframe();
      break;
    case MapperStep::kLocal:
      local_bundle_adjust();
      break;
    case MapperStep::kRelocalizer: {
      const int id = relocalizer_backlog.back();
      relocalizer_backlog.pop_back();
      // Culling or an adjustment may have removed the key frame since it was listed.
      Map& map = *working_map;
      if (id >= 0 && id < static_cast<int>(map.keyframe_index.size()) &&
          map.keyframe_index[id] >= 0 && map.relocalizer) {
        map.relocalizer->add_keyframe(map, id);
      }
      break;
    }
    case MapperStep::kWait:
      keyframe_queue.wait();
      break;
  }
}

void Mapper::Impl::publish_map() {
  Map& map = *working_map;
  // Readers must never fill a cache of the snapshot: fill them all now.
  for (KeyFrame& k : map.keyframes) {
    k.neighbours();
    k.mean_depth();
  }
  map.update_planes(last_tracker_frame.load());
  map.up_vector();
  // The next working copy is made before the hand-over: once published, a snapshot is never
  // read again here, and readers never write it.
  std::shared_ptr<Map> next = snapshot_pool->copy_of(map);
  std::shared_ptr<Map> previous;
  {
    std::lock_guard<std::mutex> lock(publish_mutex);
    previous = std::move(published);
    published = std::move(working_map);
  }
  // The old snapshot may go back to the pool here: not under the publish lock.
  previous.reset();
  working_map = std::move(next);
  note_seen(working_map);
}

void Mapper::Impl::apply_point_removal_requests() {
  int id = -1;
  while (take_front(removal_mutex, removal_requests, id)) {
    if (MapPoint* p = working_map->point_by_id(id)) p->mark_deleted();
  }
}

void Mapper::Impl::apply_point_normal_requests() {
  PointNormalRequest request;
  while (take_front(normal_mutex, normal_requests, request)) {
    MapPoint* p = working_map->point_by_id(request.point_id);
    if (p == nullptr) continue;
    p->normal = request.normal;
    p->update_patch_warps();
  }
}

void Mapper::Impl::apply_point_statistics_requests() {
  PointStatisticsRequest request;
  while (take_front(statistics_mutex, statistics_requests, request)) {
    MapPoint* p = working_map->point_by_id(request.point_id);
    if (p == nullptr) continue;
    p->last_x = request.x;
    p->last_y = request.y;
    p->last_level = request.level;
    p->last_frame = request.frame;
  }
}

void Mapper::Impl::watch_point_id_holders() {
  PointIdRecycling& r = point_id_recycling;
  if (!r.gathering || r.copies_gone || !r.earlier_copies.expired()) return;
  // Pairs with the release of the last earlier copy: whatever its holder queued before letting
  // go is visible from here on, and the drains that follow take its requests.
  std::atomic_thread_fence(std::memory_order_acquire);
  r.copies_gone = true;
  r.queued_before = keyframe_queue.pushed();
}

void Mapper::Impl::recycle_point_ids() {
  Map& map = *working_map;
  PointIdRecycling& r = point_id_recycling;
  // In tracker mode only points from the mode's first id on are its own (adjusted, culled).
  const int lowest =
      applied_mode.load() == kMapperModeTracker ? tracker_mode_first_point_id.load() : 0;
  if (r.gathering) {
    if (!r.copies_gone || keyframe_queue.holds_any_of_first(r.queued_before)) return;
    r.ids.erase(
        std::remove_if(r.ids.begin(), r.ids.end(), [lowest](int id) { return id < lowest; }),
        r.ids.end());
    const std::size_t unused = map.free_point_ids.size();
    map.recycle_point_ids(r.ids);
    std::printf(
        "Mapper: %zu ids of erased points free for new points again (%zu were still free)\n",
        map.free_point_ids.size() - unused, unused);
    r = PointIdRecycling();
    return;
  }
  const int table = static_cast<int>(map.point_index.size());
  const int left = Map::kMaxPointId + 1 - table + static_cast<int>(map.free_point_ids.size());
  if (left >= point_id_reserve) return;
  std::vector<char> free(table, 0);
  for (int id : map.free_point_ids) free[id] = 1;
  for (int id = std::max(lowest, 0); id < table && r.ids.size() < kMostIdsPerGathering; ++id) {
    if (map.point_index[id] == -1 && !free[id]) r.ids.push_back(id);
  }
  if (r.ids.empty()) return;
  r.gathering = true;
  // Copies made from now on never hold the gathered ids' old points.
  r.earlier_copies = map.point_id_epoch;
  map.point_id_epoch = std::make_shared<const int>(0);
}

void Mapper::Impl::note_seen(const std::shared_ptr<Map>& map) {
  note_weak(seen_maps, map);
}

void Mapper::Impl::note_seen(const std::shared_ptr<SIFT::Pyramid>& pyramid) {
  note_weak(seen_pyramids, pyramid);
}

void Mapper::Impl::note_seen(const std::shared_ptr<KeyFrameTemplate>& keyframe_template) {
  note_weak(seen_templates, keyframe_template);
}

void Mapper::Impl::install_map(const std::shared_ptr<Map>& map, bool replan,
                               bool publish_and_start) {
  if (!map) return;
  initializing = false;
  if (running.exchange(false)) {
    keyframe_queue.interrupt();
    join();
  }
  working_map = map;
  culling_history = CullingHistory();
  if (replan) {
    map->reset_planes();
    map->restore_main_plane();
    map->update_planes(last_tracker_frame.load());
  }
  note_seen(map);
  for (const KeyFrame& k : map->keyframes) {
    note_seen(k.pyramid);
    note_seen(k.relocalization_template);
  }
  if (publish_and_start) {
    publish_map();
    start();
  }
}

// ---- Mapper ----

Mapper::Mapper() : impl_(std::make_shared<Impl>()) {
  impl_->knn_max_leaf = vision::global_config.get_int("slam.knn_max_leaf", 10);
  impl_->read_parameters();
}

Mapper::~Mapper() {
  impl_->stop();
  impl_->join();
}

void Mapper::set_map(const std::shared_ptr<Map>& map, bool replan, bool publish_and_start) {
  impl_->install_map(map, replan, publish_and_start);
}

void Mapper::start() {
  impl_->start();
}

void Mapper::stop() {
  impl_->stop();
}

void Mapper::join() {
  impl_->join();
}

void Mapper::set_mode(int mode) {
  impl_->requested_mode = mode;
}

bool Mapper::initializing() const {
  return impl_->initializing.load();
}

bool Mapper::add_keyframe(const KeyFrame& keyframe, const std::vector<Measurement>& measurements,
                          const std::vector<CornerPair>& pairs, bool prioritised) {
  if (GlobalState::get(GlobalState::kMappingDisabled)) return false;
  impl_->keyframe_pending = true;
  QueuedKeyFrame record{keyframe, measurements, pairs};
  if (prioritised) {
    impl_->keyframe_queue.push_front(std::move(record));
  } else {
    impl_->keyframe_queue.push_back(std::move(record));
  }
  return true;
}

KeyFrameQueue& Mapper::keyframe_queue() {
  return impl_->keyframe_queue;
}

void Mapper::request_point_normal(int point_id, const TooN::Vector<3>& normal_world) {
  std::lock_guard<std::mutex> lock(impl_->normal_mutex);
  impl_->normal_requests.push_back(PointNormalRequest{point_id, normal_world});
}

void Mapper::request_point_statistics(int point_id, float x, float y, int level, int frame) {
  std::lock_guard<std::mutex> lock(impl_->statistics_mutex);
  impl_->last_tracker_frame = frame;
  impl_->statistics_requests.push_back(PointStatisticsRequest{point_id, x, y, level, frame});
}

void Mapper::request_point_removal(int point_id) {
  std::lock_guard<std::mutex> lock(impl_->removal_mutex);
  impl_->removal_requests.push_back(point_id);
}

std::shared_ptr<Map> Mapper::published_map() const {
  std::lock_guard<std::mutex> lock(impl_->publish_mutex);
  return impl_->published;
}

int Mapper::requested_mode() const {
  return impl_->requested_mode.load();
}

int Mapper::applied_mode() const {
  return impl_->applied_mode.load();
}

int Mapper::tracker_mode_first_point_id() const {
  return impl_->tracker_mode_first_point_id.load();
}

int Mapper::memory_estimate() const {
  return impl_->memory_estimate.load();
}

int Mapper::max_size_bytes() const {
  return impl_->max_size_bytes.load();
}

float Mapper::progress() const {
  const auto limit = static_cast<std::uint32_t>(max_size_bytes());
  if (limit == 0) return 0.0f;
  return static_cast<float>(static_cast<std::uint32_t>(memory_estimate())) /
         static_cast<float>(limit);
}

double Mapper::new_keyframe_overlap_threshold() const {
  return impl_->new_keyframe_overlap_threshold.load();
}

int Mapper::max_keyframe_queue_size() const {
  return impl_->max_keyframe_queue_size.load();
}

int Mapper::stop_after_n_keyframes() const {
  return impl_->stop_after_n_keyframes.load();
}

void Mapper::cull_keyframes(bool) {
  impl_->cull_keyframes();
}

int Mapper::memory_usage() {
  return impl_->memory_usage();
}

std::shared_ptr<Map> Mapper::working_map() const {
  return impl_->working_map;
}

}  // namespace slam
