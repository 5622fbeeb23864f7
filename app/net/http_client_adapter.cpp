/*
 * Turns the request's settings into one network::Transfer and runs it on a TransferQueue of its
 * own, with the adapter as that queue's listener. The method and form fields only pile up until
 * start builds the transfer. After that, each transfer callback records its figures in the adapter
 * and then forwards one notification while observer is still set. Cancel clears observer and
 * cancels the transfer; release deletes the adapter, which owns both the transfer handle and the
 * queue.
 */
#include "app/net/http_client_adapter.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/net/http_client.h"
#include "app/net/transfer.h"
#include "app/net/transfer_queue.h"

struct HttpClientAdapter final : network::TransferListener {
  explicit HttpClientAdapter(HttpClientRequest* request) : observer(request) {}

  HttpClientRequest* observer;  // null once cancelled: nothing is told any more
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> text_fields;  // in the order first set
  std::shared_ptr<network::Transfer> request;
  std::unique_ptr<network::TransferQueue> queue;
  // Taken from the reply headers; a value below 1 means no length was announced, and progress then
  // reports 0.
  long long response_length = 0;
  long long bytes_loaded = 0;
  long long bytes_uploaded = 0;
  int http_status = 0;
  bool is_finished = false;
  std::string error;

  // Each notification is the last thing a handler does: the observer may release the request,
  // and this adapter with it.
  void transfer_headers(network::Transfer& t) override {
    response_length = t.content_length();
    http_status = t.status_code();
    if (observer) observer->notify_headers();
  }

  void transfer_data(network::Transfer& t) override {
    // body() holds everything received so far, so this is a running total and not the size of one
    // chunk.
    bytes_loaded = static_cast<long long>(t.body().size());
    if (observer) observer->notify_data(http_client_adapter_progress(this));
  }

  void transfer_sent(network::Transfer& t) override {
    bytes_uploaded = t.bytes_sent();
    // Upload fraction: 512 of 2048 bytes sent gives 0.25, and an unknown total gives 0.
    double value = t.bytes_to_send() > 0 ? static_cast<double>(t.bytes_sent()) /
                                               static_cast<double>(t.bytes_to_send())
                                         : 0.0;
    if (observer) observer->notify_progress(value);
  }

  void transfer_finished(network::Transfer& t) override {
    is_finished = true;
    http_status = t.status_code();
    if (observer) observer->notify_finished();
  }

  void transfer_failed(network::Transfer& t) override {
    error = t.error_text();
    is_finished = true;
    if (observer) observer->notify_failed();
  }
};

HttpClientAdapter* http_client_adapter_create(HttpClientRequest* request) {
  return new HttpClientAdapter(request);
}

void http_client_adapter_set_method(HttpClientAdapter* client, const std::string& method) {
  client->method = method;
}

void http_client_adapter_add_form_field(HttpClientAdapter* client, const std::string& key,
                                        const std::string& value) {
  // A linear search keeps first-set order: adding k0 to k4 and then k0 again leaves five fields,
  // with k0 first and holding the new value.
  for (auto& field : client->text_fields) {
    if (field.first == key) {
      field.second = value;
      return;
    }
  }
  client->text_fields.emplace_back(key, value);
}

void http_client_adapter_start(HttpClientAdapter* client, const std::string& url) {
  if (client->request) return;
  auto request = std::make_shared<network::Transfer>();
  request->set_url(url);
  if (client->method == "GET" || client->method == "DELETE") {
    request->set_method(client->method);
  } else {
    // Without fields the request still goes out, with an empty body, so its observer always
    // hears how it ended.
    request->set_method(client->method);
    if (!client->text_fields.empty()) {
      request->set_form(true);
      for (const auto& field : client->text_fields) {
        request->add_post_value(field.first, field.second);
      }
    } else {
      request->set_body(std::string());
    }
  }
  client->request = request;
  // The queue is made only here and reports to this adapter, so a cancel before start finds no
  // queue and only clears observer.
  client->queue = std::make_unique<network::TransferQueue>(*client);
  client->queue->add(std::move(request));
}

int http_client_adapter_status(const HttpClientAdapter* client) {
  return client->http_status;
}

std::string http_client_adapter_response_string(const HttpClientAdapter* client) {
  // Before start there is no transfer at all, which gives the empty case.
  return client->request ? client->request->body() : std::string();
}

double http_client_adapter_progress(const HttpClientAdapter* client) {
  // 600 of 2400 announced bytes gives 0.25; a length below 1 returns 0 without dividing.
  if (client->response_length < 1) return 0.0;
  return static_cast<double>(client->bytes_loaded) / static_cast<double>(client->response_length);
}

void http_client_adapter_cancel(HttpClientAdapter* client) {
  client->observer = nullptr;
  // Because observer is cleared first, any listener call made during or after the cancel forwards
  // nothing.
  if (client->queue && client->request) client->queue->cancel(*client->request);
}

void http_client_adapter_release(HttpClientAdapter* client) {
  delete client;
}
