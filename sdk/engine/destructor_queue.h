// Takes ownership of objects whose destruction is slow (a mapper joins its worker threads and
// frees a whole map) and destroys them on a throw-away thread, so the frame thread never waits
// for it. Objects are destroyed once each, in the order they were queued. push and
// destroy_pending may be called from any thread; a disposal thread may outlive the queue.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace slam {

class DisposalQueue {
 public:
  DisposalQueue();
  DisposalQueue(const DisposalQueue&) = delete;
  DisposalQueue& operator=(const DisposalQueue&) = delete;

  // Starts one detached disposal thread when anything is queued.
  void destroy_pending();
  // Destroys every queued object on the calling thread. The batch is taken out under the
  // lock and destroyed after releasing it, so a push never waits for a destruction.
  void run();
  std::size_t pending_count() const;

 protected:
  using Destroy = void (*)(void*);
  void push_erased(void* object, Destroy destroy);

 private:
  struct Shared;
  // Shared with the disposal threads, so they stay valid when the queue goes first.
  std::shared_ptr<Shared> shared_;
};

template <typename T>
class DestructorQueue : public DisposalQueue {
 public:
  // Takes ownership; null is accepted and skipped.
  void push(T* object) {
    push_erased(object, [](void* p) { delete static_cast<T*>(p); });
  }
};

}  // namespace slam
