// Runs HTTP requests and reports their transport failures and the overall progress; replies of
// any HTTP status reach each request's own finished callback. Destroying the queue stops every
// request it runs and silences them: no callback of any of them runs afterwards. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/net/http_request.h"

namespace network {

class RequestQueue {
 public:
  RequestQueue();
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Keeps a handle on the request for the queue's whole life and starts it on a later turn.
  void add(const HTTPRequest& request);
  // Stops every request now; their failures are reported on a later turn.
  void cancel_all();
  void set_show_accurate_progress(bool accurate);
  void set_max_concurrent(int count);
  void set_progress_callback(std::function<void(RequestQueue*, float)> callback);
  void set_failed_callback(std::function<void(HTTPRequest)> callback);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace network
