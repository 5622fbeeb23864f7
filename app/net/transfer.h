// One HTTP transfer on a libcurl easy handle: the settings made before it starts and the reply it
// buffers. Only a TransferQueue drives it, on the main thread; libcurl's callbacks merely append
// to the buffers here, so no caller code ever runs inside libcurl. Not reusable once started.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/net/reply_headers.h"

namespace network {

enum class TransferError { none, cancelled, timed_out, too_large, failed };

class Transfer {
 public:
  // A reply body beyond this is refused (the transfer fails), so a server cannot exhaust memory.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
  static constexpr long kMaxRedirects = 10;
  // A transfer moving fewer bytes a second than this (both ways together) for longer than its
  // time-out fails as timed out, so a server that trickles cannot hold a queue slot for ever;
  // a slow transfer above it may take as long as it needs.
  static constexpr long kMinBytesPerSecond = 1024;

  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // libcurl's global set-up; must run before any thread starts. Idempotent; the queue calls it
  // too, for programs that forget.
  static void global_init();
  // The inactivity time-out taken by transfers created afterwards (seconds; 10 at start).
  static void set_default_timeout_seconds(double seconds);
  static double default_timeout_seconds();

  // Settings, before the transfer is added to a queue.
  void set_url(const std::string& url) { url_ = url; }
  void set_method(const std::string& method) { method_ = method; }
  void set_body(std::string body);
  // A form-data transfer posts a multipart body made of its values and files.
  void set_form(bool form) { form_ = form; }
  void add_post_value(const std::string& key, const std::string& value);
  void add_file(const std::string& key, const std::string& path);
  void add_header(const std::string& name, const std::string& value);
  // Seconds below kMinBytesPerSecond (and at most for connecting) before it fails.
  void set_timeout_seconds(double seconds) { timeout_seconds_ = seconds; }
  // Whatever the owner wants to find again from the transfer (a weak link back to itself).
  void set_user_info(std::weak_ptr<void> info) { user_info_ = std::move(info); }
  const std::weak_ptr<void>& user_info() const { return user_info_; }

  // The reply: status and headers of the last response (never of a 1xx or a followed
  // redirect), the body bytes, and the error when the transfer failed.
  int status_code() const { return reply_headers_.status_code(); }
  const std::string& status_line() const { return reply_headers_.status_line(); }
  const std::vector<std::pair<std::string, std::string>>& headers() const {
    return reply_headers_.headers();
  }
  // Announced length of the body, -1 when none was announced.
  long long content_length() const { return reply_headers_.content_length(); }
  const std::string& body() const { return body_; }
  const std::string& original_url() const { return url_; }
  const std::string& final_url() const { return final_url_.empty() ? url_ : final_url_; }
  bool has_error() const { return error_ != TransferError::none; }
  TransferError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }

  // Byte counts so far; a total is 0 while unknown.
  long long bytes_received() const { return received_now_; }
  long long bytes_to_receive() const { return received_total_; }
  long long bytes_sent() const { return sent_now_; }
  long long bytes_to_send() const { return sent_total_; }
  // Counts of header blocks completed and body bytes seen, for noticing news between turns.
  unsigned header_blocks() const { return reply_headers_.final_blocks(); }

 private:
  friend class TransferQueue;

  // Builds the easy handle for the settings; throws std::runtime_error when libcurl refuses.
  void* prepare();
  void* easy() const { return easy_; }
  // Records the outcome libcurl reported (a CURLcode).
  void complete(int curl_code);
  void abort(TransferError error, const std::string& text);
  bool finished() const { return finished_; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, long long dl_total, long long dl_now, long long ul_total,
                         long long ul_now);

  struct FormPart {
    std::string key;
    std::string value;
    bool is_file;
  };

  std::string url_;
  std::string method_ = "GET";
  std::string body_to_send_;
  bool has_body_ = false;
  bool form_ = false;
  std::vector<FormPart> form_parts_;
  std::vector<std::string> extra_headers_;
  double timeout_seconds_;
  std::weak_ptr<void> user_info_;

  void* easy_ = nullptr;
  void* mime_ = nullptr;
  void* header_list_ = nullptr;
  char error_buffer_[256] = {};

  ReplyHeaders reply_headers_;
  std::string body_;
  std::string final_url_;
  TransferError error_ = TransferError::none;
  std::string error_text_;
  bool finished_ = false;
  bool queued_ = false;  // a transfer runs once, in one queue

  long long received_now_ = 0;
  long long received_total_ = 0;
  long long sent_now_ = 0;
  long long sent_total_ = 0;

  // What the queue has told its listener so far.
  unsigned reported_header_blocks_ = 0;
  long long reported_received_ = 0;
  long long reported_sent_ = 0;
};

}  // namespace network
