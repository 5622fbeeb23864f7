/*
 * Forwards each HttpClientRequest call to an adapter it creates at construction, which keeps all
 * request state but the URL copy. The adapter reports back through the notify_ methods, and each
 * one passes its event on only when an observer was given. The destructor cancels before it
 * releases, so by the time the adapter is freed it no longer points at this request.
 */
#include "app/net/http_client.h"

#include "app/net/http_client_adapter.h"

HttpClientRequest::HttpClientRequest(HttpClientObserver* observer)
    : observer_(observer), client_(http_client_adapter_create(this)) {}

HttpClientRequest::~HttpClientRequest() {
  // Cancelling first clears the adapter's pointer back to this request, so nothing reaches a
  // request that is being destroyed.
  http_client_adapter_cancel(client_);
  http_client_adapter_release(client_);
}

void HttpClientRequest::set_method(const std::string& method) {
  http_client_adapter_set_method(client_, method);
}

void HttpClientRequest::add_form_field(const std::string& key, const std::string& value) {
  http_client_adapter_add_form_field(client_, key, value);
}

// The URL is kept locally for url(); on_request_started is told only after the adapter has queued
// the transfer.
void HttpClientRequest::start(const std::string& url, const std::string&, const std::string&) {
  url_ = url;
  http_client_adapter_start(client_, url);
  if (observer_) observer_->on_request_started(this);
}

std::string HttpClientRequest::response_string() const {
  return http_client_adapter_response_string(client_);
}

int HttpClientRequest::http_status() const {
  return http_client_adapter_status(client_);
}

void HttpClientRequest::notify_data(double fraction) {
  if (observer_) observer_->on_data_received(this, fraction);
}

void HttpClientRequest::notify_progress(double value) {
  if (observer_) observer_->on_progress(this, value);
}

void HttpClientRequest::notify_headers() {
  if (observer_) observer_->on_headers_received(this);
}

void HttpClientRequest::notify_finished() {
  if (observer_) observer_->on_request_finished(this);
}

void HttpClientRequest::notify_failed() {
  if (observer_) observer_->on_request_failed(this);
}
