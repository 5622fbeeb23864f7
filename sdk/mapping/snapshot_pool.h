// Copies of a map for publication that reuse the memory of snapshots no reader holds any
// more. A published snapshot is copied on every mapper step; copying into fresh memory costs a
// page fault per page touched, copying into a retired snapshot of similar size touches none.
// Any thread: the pool takes retired maps back from whichever thread drops the last reference.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace slam {

class Map;

class SnapshotPool : public std::enable_shared_from_this<SnapshotPool> {
 public:
  // Keeps at most keep retired maps; more are freed at once.
  static std::shared_ptr<SnapshotPool> create(std::size_t keep = 2);
  ~SnapshotPool();

  // A complete copy of source (as Map's copy constructor makes it), in a retired map's memory
  // when one is free. When the last reference goes, the map returns to this pool (or is freed
  // once the pool is closed or full).
  std::shared_ptr<Map> copy_of(const Map& source);
  // Frees the retired maps and every map returned later.
  void close();
  std::size_t retired_count() const;

 private:
  explicit SnapshotPool(std::size_t keep);
  void give_back(Map* map);

  const std::size_t keep_;
  mutable std::mutex mutex_;
  std::vector<Map*> retired_;
  bool closed_ = false;
};

}  // namespace slam
