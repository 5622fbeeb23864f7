// Takes ownership of objects whose destruction is slow (a mapper joins its worker threads and
// frees a whole map) and destroys them on the queue's own disposal thread, so the frame thread
// never waits for it. Objects are destroyed once each, in the order they were queued. push and
// destroy_pending may be called from any thread but the disposal thread; the queue's
// destruction (or shutdown) waits for the disposal thread, so none outlives its queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace slam {

class DestructorQueue {
 public:
  DestructorQueue() = default;
  ~DestructorQueue();
  DestructorQueue(const DestructorQueue&) = delete;
  DestructorQueue& operator=(const DestructorQueue&) = delete;

  // Takes ownership; null is accepted and skipped.
  template <typename T>
  void push(T* object) {
    push_erased(object, [](void* p) { delete static_cast<T*>(p); });
  }
  // Has the disposal thread (started on first use) destroy what is queued now. After
  // shutdown the caller destroys it instead.
  void destroy_pending();
  // Destroys every queued object on the calling thread. The batch is taken out under the
  // lock and destroyed after releasing it, so a push never waits for a destruction.
  void run();
  // Lets the disposal thread finish what it was asked to destroy, waits for it, and destroys
  // what is still queued on the calling thread. Idempotent.
  void shutdown();
  std::size_t pending_count() const;

 private:
  using Destroy = void (*)(void*);
  struct Entry {
    void* object;
    Destroy destroy;
  };

  void push_erased(void* object, Destroy destroy);
  void dispose();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  bool requested_ = false;  // destroy_pending asked the thread for a batch
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace slam
