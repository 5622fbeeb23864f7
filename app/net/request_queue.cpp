#include "app/net/request_queue.h"

#include <vector>

#include "app/net/transfer.h"
#include "app/net/transfer_queue.h"
#include "sdk/core/guarded.h"

namespace network {

class RequestQueue::Impl final : public TransferListener {
 public:
  explicit Impl(RequestQueue* owner) : owner_(owner), queue_(*this) {}

  // Running requests are stopped by the transfer queue's destruction; their containers must
  // go too, or each would keep its request alive for ever. Only a container whose callback is
  // running right now (the one destroying this queue) waits for a later turn.
  ~Impl() {
    for (const HTTPRequest& r : requests_) {
      if (r.instance()->started()) r.instance()->abandon();
    }
  }

  void add(const HTTPRequest& request) {
    requests_.push_back(request);
    Transfer& t = request.instance()->request();
    t.set_user_info(std::weak_ptr<void>(request.instance()));
    queue_.add(request.instance()->shared_request());
  }

  void cancel_all() { queue_.cancel_all(); }
  void set_max_concurrent(int count) { queue_.set_max_concurrent(count); }

  std::function<void(RequestQueue*, float)> on_progress;
  std::function<void(HTTPRequest)> on_request_failed;

 private:
  static std::shared_ptr<HTTPRequestInstance> instance_of(Transfer& t) {
    return std::static_pointer_cast<HTTPRequestInstance>(t.user_info().lock());
  }

  void transfer_started(Transfer& t) override {
    if (auto instance = instance_of(t)) instance->request_started();
  }

  void transfer_finished(Transfer& t) override {
    if (auto instance = instance_of(t)) instance->request_finished();
  }

  // The request's own bookkeeping first, then the queue's callback, which may destroy this.
  void transfer_failed(Transfer& t) override {
    std::shared_ptr<HTTPRequestInstance> instance = instance_of(t);
    if (!instance) return;
    instance->request_failed();
    if (on_request_failed) {
      std::function<void(HTTPRequest)> callback = on_request_failed;
      callback(HTTPRequest(instance));
    }
  }

  void queue_progress(float value) override {
    if (on_progress) {
      std::function<void(RequestQueue*, float)> callback = on_progress;
      callback(owner_, value);
    }
  }

  RequestQueue* owner_;
  std::vector<HTTPRequest> requests_;  // destroyed after queue_, so no transfer outlives its handle
  TransferQueue queue_;
};

RequestQueue::RequestQueue() : impl_(std::make_unique<Impl>(this)) {}

RequestQueue::~RequestQueue() = default;

void RequestQueue::add(const HTTPRequest& request) {
  impl_->add(request);
}

void RequestQueue::cancel_all() {
  impl_->cancel_all();
}

// Progress is always counted in bytes over every request of the batch.
void RequestQueue::set_show_accurate_progress(bool) {}

void RequestQueue::set_max_concurrent(int count) {
  impl_->set_max_concurrent(count);
}

void RequestQueue::set_progress_callback(std::function<void(RequestQueue*, float)> callback) {
  impl_->on_progress = std::move(callback);
}

void RequestQueue::set_failed_callback(std::function<void(HTTPRequest)> callback) {
  impl_->on_request_failed = std::move(callback);
}

}  // namespace network
