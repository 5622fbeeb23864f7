// Copyable handles on one shared HTTP request. A request lives while any handle, the queue that
// runs it, or (once started) its own callback container holds it, so dropping every handle of a
// running request still lets its finished callback run; the container is released on a later
// turn of the main loop, never inside the callback it is running. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/net/data_buffer.h"

namespace network {

class HTTPRequest;
class HTTPRequestInstance;
class Transfer;

struct HTTPRequestCallbackContainer {
  // Empty until the request starts; then it keeps the request alive until it is over.
  std::shared_ptr<HTTPRequestInstance> instance;
  std::function<void(HTTPRequest)> on_finished;
};

class HTTPRequestInstance : public std::enable_shared_from_this<HTTPRequestInstance> {
 public:
  HTTPRequestInstance();
  virtual ~HTTPRequestInstance();
  HTTPRequestInstance(const HTTPRequestInstance&) = delete;
  HTTPRequestInstance& operator=(const HTTPRequestInstance&) = delete;

  virtual void create_request();

  Transfer& request() const { return *request_; }
  const std::shared_ptr<Transfer>& shared_request() const { return request_; }
  HTTPRequestCallbackContainer* callbacks() const { return callbacks_.get(); }
  bool started() const { return started_; }

  // What the queue running the request tells it.
  void request_started();
  void request_finished();
  void request_failed();
  // Releases the container on a later turn of the main loop (once only).
  void finish();
  // For a queue that goes away: releases the container now, or on a later turn when its
  // callback is running right now.
  void abandon();

 protected:
  std::shared_ptr<Transfer> request_;

 private:
  std::unique_ptr<HTTPRequestCallbackContainer> callbacks_;
  bool started_ = false;
  bool finishing_ = false;
  bool in_callback_ = false;
};

class FormDataRequestInstance : public HTTPRequestInstance {
 public:
  void create_request() override;
};

class HTTPRequest {
 public:
  HTTPRequest();
  virtual ~HTTPRequest();
  HTTPRequest(const HTTPRequest&) = default;
  HTTPRequest& operator=(const HTTPRequest&) = default;

  void set_url(const std::string& url);
  void set_request_method(const std::string& method);
  // Ignored once the request is over.
  void set_finished_callback(std::function<void(HTTPRequest)> callback);

  int response_status_code() const;
  std::string response_string() const;
  DataBuffer response_data() const;  // valid while the request lives
  std::string response_status_message() const;
  std::string error_description() const;  // empty when there is no error
  bool has_error() const;
  // Every byte of the request's body has been handed to the connection (of a body of unknown
  // length: some bytes): the server may hold it whole, whatever became of the reply.
  bool body_sent() const;
  std::string url() const;
  std::string original_url() const;

  // For every request made afterwards, in seconds: how long connecting, or a stretch under
  // Transfer::kMinBytesPerSecond, may last before the request fails. A transfer as a whole
  // has no limit.
  static void set_default_timeout_seconds(double seconds);

  const std::shared_ptr<HTTPRequestInstance>& instance() const { return instance_; }
  explicit HTTPRequest(std::shared_ptr<HTTPRequestInstance> instance);

 protected:
  std::shared_ptr<HTTPRequestInstance> instance_;
};

class FormDataRequest : public HTTPRequest {
 public:
  FormDataRequest();
  void add_post_value(const std::string& key, const std::string& value);
  // The file is read from the path when the request is sent; an unreadable one fails it.
  void add_file(const std::string& key, const std::string& path);
};

}  // namespace network
