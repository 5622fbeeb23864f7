// The small HTTP client for requests that need no task (the placement log): one request object,
// started once, telling one observer what happens. Releasing the request stops it first, so a
// released request tells nothing more. Main thread only.
#pragma once

#include <string>

class HttpClientRequest;
struct HttpClientAdapter;

class HttpClientObserver {
 public:
  virtual void on_request_started(HttpClientRequest* request) = 0;
  // Received bytes over the announced length, 0 when the reply announced none.
  virtual void on_data_received(HttpClientRequest* request, double fraction) = 0;
  virtual void on_progress(HttpClientRequest* request, double value) = 0;  // upload, 0 to 1
  virtual void on_headers_received(HttpClientRequest* request) = 0;
  virtual void on_request_finished(HttpClientRequest* request) = 0;  // any HTTP status
  virtual void on_request_failed(HttpClientRequest* request) = 0;

 protected:
  ~HttpClientObserver() = default;
};

class HttpClientRequest {
 public:
  // The observer may be null, and may release the request inside any notification.
  explicit HttpClientRequest(HttpClientObserver* observer);
  ~HttpClientRequest();
  HttpClientRequest(const HttpClientRequest&) = delete;
  HttpClientRequest& operator=(const HttpClientRequest&) = delete;

  std::string tag;  // the caller's label ("log_placed_world")

  const std::string& url() const { return url_; }
  void set_method(const std::string& method);
  void add_form_field(const std::string& key, const std::string& value);
  // The two further texts are not used.
  void start(const std::string& url, const std::string& = std::string(),
             const std::string& = std::string());
  std::string response_string() const;
  int http_status() const;

  // Called by the adapter.
  void notify_data(double fraction);
  void notify_progress(double value);
  void notify_headers();
  void notify_finished();
  void notify_failed();

 private:
  HttpClientObserver* observer_;
  HttpClientAdapter* client_;
  std::string url_;
};
