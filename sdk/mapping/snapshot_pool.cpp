#include "sdk/mapping/snapshot_pool.h"

#include "sdk/mapping/map.h"

namespace slam {

std::shared_ptr<SnapshotPool> SnapshotPool::create(std::size_t keep) {
  return std::shared_ptr<SnapshotPool>(new SnapshotPool(keep));
}

SnapshotPool::SnapshotPool(std::size_t keep) : keep_(keep) {}

SnapshotPool::~SnapshotPool() {
  for (Map* m : retired_) delete m;
}

std::shared_ptr<Map> SnapshotPool::copy_of(const Map& source) {
  Map* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!retired_.empty()) {
      target = retired_.back();
      retired_.pop_back();
    }
  }
  if (target == nullptr) {
    target = new Map(source);
  } else {
    try {
      *target = source;
      // Assignment leaves the finder's own bookkeeping as the retired map had it; a fresh copy
      // starts without it.
      target->plane_finder.plane_assignment.clear();
    } catch (...) {
      delete target;
      throw;
    }
  }
  std::shared_ptr<SnapshotPool> self = shared_from_this();
  return std::shared_ptr<Map>(target, [self](Map* m) { self->give_back(m); });
}

void SnapshotPool::give_back(Map* map) {
  // A retired map keeps only its memory: the images and the relocaliser it shares must not
  // outlive their last reader because of it.
  for (KeyFrame& k : map->keyframes) {
    k.pyramid.reset();
    k.relocalization_template.reset();
  }
  map->relocalizer.reset();
  // Nor may it keep its mapper from giving out ids of points it still lists.
  map->point_id_epoch.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ && retired_.size() < keep_) {
      retired_.push_back(map);
      return;
    }
  }
  delete map;
}

void SnapshotPool::close() {
  std::vector<Map*> freed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    freed.swap(retired_);
  }
  for (Map* m : freed) delete m;
}

std::size_t SnapshotPool::retired_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retired_.size();
}

}  // namespace slam
