#include "sdk/engine/destructor_queue.h"

#include <thread>

#include "sdk/core/guarded.h"

namespace slam {

struct DisposalQueue::Shared {
  struct Entry {
    void* object;
    Destroy destroy;
  };

  mutable std::mutex mutex;
  std::vector<Entry> entries;

  static void destroy_all(std::vector<Entry>& batch) {
    for (Entry& entry : batch) {
      if (entry.object != nullptr) entry.destroy(entry.object);
    }
    batch.clear();
  }

  void run() {
    std::vector<Entry> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(entries);
    }
    destroy_all(batch);
  }

  ~Shared() { destroy_all(entries); }
};

DisposalQueue::DisposalQueue() : shared_(std::make_shared<Shared>()) {}

void DisposalQueue::push_erased(void* object, Destroy destroy) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->entries.push_back({object, destroy});
}

std::size_t DisposalQueue::pending_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->entries.size();
}

void DisposalQueue::destroy_pending() {
  if (pending_count() == 0) return;
  std::thread([shared = shared_] { util::guarded("Disposal", [&] { shared->run(); }); }).detach();
}

void DisposalQueue::run() {
  shared_->run();
}

}  // namespace slam
