/*
 * HTTPRequest handles share one HTTPRequestInstance, which owns the Transfer and a callback
 * container; every getter reads straight from the transfer. Starting makes the container hold the
 * instance, so a running request outlives all of its handles. Finishing runs the finished callback
 * and then posts the container's release to a later main-loop turn. abandon releases the container
 * at once unless a callback is running, and finishing_ limits the release to one per instance.
 */
#include "app/net/http_request.h"

#include "app/net/transfer.h"
#include "platform/run_loop.h"
#include "sdk/core/guarded.h"

namespace network {

HTTPRequestInstance::HTTPRequestInstance()
    : callbacks_(std::make_unique<HTTPRequestCallbackContainer>()) {}

// A started request's container holds the instance, so reaching here means the container is
// gone already or the request never started; either way it is destroyed exactly once.
HTTPRequestInstance::~HTTPRequestInstance() = default;

void HTTPRequestInstance::create_request() {
  request_ = std::make_shared<Transfer>();
}

void FormDataRequestInstance::create_request() {
  request_ = std::make_shared<Transfer>();
  // Form requests are always POST with form encoding; add_post_value and add_file add their parts.
  request_->set_form(true);
  request_->set_method("POST");
}

void HTTPRequestInstance::request_started() {
  started_ = true;
  // The container now holds a strong reference back to the instance, a cycle that finish or
  // abandon breaks by dropping the container.
  if (callbacks_) callbacks_->instance = shared_from_this();
}

void HTTPRequestInstance::request_finished() {
  if (callbacks_ && callbacks_->on_finished) {
    // A copy, so the callback may replace its own slot while it runs.
    std::function<void(HTTPRequest)> on_finished = callbacks_->on_finished;
    // The callback gets a fresh handle on the same instance, so it may keep the request after the
    // caller's handles are gone.
    HTTPRequest handle(shared_from_this());
    in_callback_ = true;
    util::guarded("HTTP finished callback", [&] { on_finished(handle); });
    in_callback_ = false;
  }
  // Runs even when no callback is set, so the cycle is still broken.
  finish();
}

void HTTPRequestInstance::request_failed() {
  finish();
}

void HTTPRequestInstance::finish() {
  if (finishing_) return;
  finishing_ = true;
  std::weak_ptr<HTTPRequestInstance> weak = weak_from_this();
  platform::main_run_loop().post([weak] {
    std::shared_ptr<HTTPRequestInstance> self = weak.lock();
    if (!self) return;  // never started, and its destruction took the container already
    // The container is moved out before self is dropped: if its instance pointer is the last
    // owner, destroying the container destroys the instance, and by then callbacks_ is already
    // empty.
    std::unique_ptr<HTTPRequestCallbackContainer> container = std::move(self->callbacks_);
    self.reset();
    // May end the instance; nothing touches it afterwards.
    container.reset();
  });
}

void HTTPRequestInstance::abandon() {
  if (in_callback_ || !callbacks_) {
    finish();
    return;
  }
  // Set so that a later finish() posts nothing.
  finishing_ = true;
  std::unique_ptr<HTTPRequestCallbackContainer> container = std::move(callbacks_);
  // The caller holds a handle, so the instance outlives this.
  container.reset();
}

HTTPRequest::HTTPRequest() : instance_(std::make_shared<HTTPRequestInstance>()) {
  instance_->create_request();
}

HTTPRequest::HTTPRequest(std::shared_ptr<HTTPRequestInstance> instance)
    : instance_(std::move(instance)) {}

HTTPRequest::~HTTPRequest() = default;

void HTTPRequest::set_url(const std::string& url) {
  instance_->request().set_url(url);
}

void HTTPRequest::set_request_method(const std::string& method) {
  instance_->request().set_method(method);
}

void HTTPRequest::set_finished_callback(std::function<void(HTTPRequest)> callback) {
  if (HTTPRequestCallbackContainer* c = instance_->callbacks())
    c->on_finished = std::move(callback);
}

int HTTPRequest::response_status_code() const {
  return instance_->request().status_code();
}

std::string HTTPRequest::response_string() const {
  return instance_->request().body();
}

DataBuffer HTTPRequest::response_data() const {
  const std::string& body = instance_->request().body();
  // Points into the transfer's body string, so it stays valid only until that body changes or the
  // transfer is gone.
  return DataBuffer{body.data(), body.size()};
}

std::string HTTPRequest::response_status_message() const {
  return instance_->request().status_line();
}

std::string HTTPRequest::error_description() const {
  return has_error() ? instance_->request().error_text() : std::string();
}

bool HTTPRequest::has_error() const {
  return instance_->request().has_error();
}

bool HTTPRequest::body_sent() const {
  const Transfer& transfer = instance_->request();
  // Known size: done once every byte is sent, as with 300 of 300; unknown size (0): done once any
  // byte has gone.
  if (transfer.bytes_to_send() > 0) return transfer.bytes_sent() >= transfer.bytes_to_send();
  return transfer.bytes_sent() > 0;
}

std::string HTTPRequest::url() const {
  return instance_->request().final_url();
}

std::string HTTPRequest::original_url() const {
  return instance_->request().original_url();
}

void HTTPRequest::set_default_timeout_seconds(double seconds) {
  Transfer::set_default_timeout_seconds(seconds);
}

FormDataRequest::FormDataRequest()
    : HTTPRequest(std::static_pointer_cast<HTTPRequestInstance>(
          std::make_shared<FormDataRequestInstance>())) {
  // Called here, once the derived instance exists, so its override sets form encoding and POST.
  instance_->create_request();
}

void FormDataRequest::add_post_value(const std::string& key, const std::string& value) {
  instance_->request().add_post_value(key, value);
}

void FormDataRequest::add_file(const std::string& key, const std::string& path) {
  instance_->request().add_file(key, path);
}

}  // namespace network
