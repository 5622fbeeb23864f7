#include "app/net/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace network {
namespace {

std::atomic<double> g_default_timeout_seconds{10.0};

// Reserving the whole announced length up front saves copies on large downloads; the cap keeps
// a lying Content-Length from reserving memory that never fills.
constexpr long long kMaxReserveBytes = 256ll << 20;

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("HTTP transfer set-up failed (") + what +
                             "): " + curl_easy_strerror(code));
  }
}

// What a person reads for the failures they can act on. A server that is gone (refused, reset, or
// closed in the middle of a reply) must not read like a slow line, which keeps its time-out. Other
// failures keep libcurl's own detail, which names what to mend (a host that does not resolve).
constexpr const char* kTimedOut = "The request timed out";
constexpr const char* kCannotConnect = "Could not connect to the server";
constexpr const char* kConnectionLost = "The connection to the server was lost";

const char* failure_text(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_COULDNT_CONNECT:
      return kCannotConnect;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return kConnectionLost;
    default:
      return nullptr;
  }
}

}  // namespace

Transfer::Transfer() : timeout_seconds_(g_default_timeout_seconds.load()) {}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (mime_) curl_mime_free(static_cast<curl_mime*>(mime_));
  if (header_list_) curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

void Transfer::global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

void Transfer::set_default_timeout_seconds(double seconds) {
  g_default_timeout_seconds.store(seconds);
}

double Transfer::default_timeout_seconds() {
  return g_default_timeout_seconds.load();
}

void Transfer::set_body(std::string body) {
  body_to_send_ = std::move(body);
  has_body_ = true;
}

void Transfer::add_post_value(const std::string& key, const std::string& value) {
  form_parts_.push_back({key, value, false});
}

void Transfer::add_file(const std::string& key, const std::string& path) {
  form_parts_.push_back({key, path, true});
}

void Transfer::add_header(const std::string& name, const std::string& value) {
  extra_headers_.push_back(name + ": " + value);
}

void* Transfer::prepare() {
  global_init();
  CURL* easy = curl_easy_init();
  if (!easy) throw std::runtime_error("HTTP transfer set-up failed: no easy handle");
  easy_ = easy;

  check(curl_easy_setopt(easy, CURLOPT_URL, url_.c_str()), "url");
  check(curl_easy_setopt(easy, CURLOPT_PRIVATE, this), "private");
  check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_), "error buffer");
  check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "nosignal");
  // Only the web service's own schemes, also after a redirect: a reply must not send the
  // app to file:// or any other protocol libcurl knows.
  check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "redirect protocols");
  check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), "follow");
  check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects), "redirect limit");
  check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L), "buffer size");

  // No total time-out: a map upload or world download may take minutes. A connect time-out
  // and a rate floor (under kMinBytesPerSecond for the whole time-out) catch dead servers and
  // servers that trickle instead; a floor of one byte a second let a trickle run for ever.
  if (timeout_seconds_ > 0) {
    long ms = static_cast<long>(std::ceil(timeout_seconds_ * 1000.0));
    long seconds = std::max(1L, static_cast<long>(std::ceil(timeout_seconds_)));
    check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms), "connect time-out");
    check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond), "low speed limit");
    check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds), "low speed time");
  }

  check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header), "header callback");
  check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this), "header data");
  check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body), "write callback");
  check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "write data");
  check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress), "progress");
  check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this), "progress data");
  check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L), "progress on");

  // An empty "Expect:" stops libcurl from waiting for "100 Continue" before large bodies,
  // which servers that never send it turn into a one-second stall per upload.
  std::vector<std::string> lines = extra_headers_;
  bool own_expect = std::any_of(lines.begin(), lines.end(), [](const std::string& h) {
    return equals_ignoring_case(h.substr(0, 7), "expect:");
  });
  if (!own_expect) lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& h : lines) {
    curl_slist* grown = curl_slist_append(list, h.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      throw std::runtime_error("HTTP transfer set-up failed: header list");
    }
    list = grown;
  }
  header_list_ = list;
  check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list), "headers");

  if (form_ || !form_parts_.empty()) {
    curl_mime* mime = curl_mime_init(easy);
    if (!mime) throw std::runtime_error("HTTP transfer set-up failed: form");
    mime_ = mime;
    for (const FormPart& part : form_parts_) {
      curl_mimepart* p = curl_mime_addpart(mime);
      if (!p) throw std::runtime_error("HTTP transfer set-up failed: form part");
      check(curl_mime_name(p, part.key.c_str()), "form name");
      if (part.is_file) {
        // A file that cannot be read now fails the transfer when it is sent, which reports
        // it like any other transport failure.
        CURLcode code = curl_mime_filedata(p, part.value.c_str());
        if (code != CURLE_OK && code != CURLE_READ_ERROR) check(code, "form file");
      } else {
        check(curl_mime_data(p, part.value.data(), part.value.size()), "form value");
      }
    }
    check(curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime), "form post");
    if (method_ != "POST" && method_ != "GET") {
      check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str()), "method");
    }
  } else if (method_ == "GET") {
    check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), "get");
  } else if (method_ == "HEAD") {
    check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L), "head");
  } else {
    if (method_ == "POST" || has_body_) {
      check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body_to_send_.size())),
            "body size");
      check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_to_send_.data()), "body");
    }
    if (method_ != "POST") {
      check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str()), "method");
    }
  }
  return easy;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  if (!t->reply_headers_.add_line(data, length)) {
    t->abort(TransferError::too_large, "The reply's headers are too large");
    return 0;
  }
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  if (length > kMaxBodyBytes - t->body_.size()) {
    t->abort(TransferError::too_large, "The reply is too large");
    return 0;
  }
  if (t->body_.empty() && t->reply_headers_.content_length() > 0) {
    t->body_.reserve(
        static_cast<std::size_t>(std::min(t->reply_headers_.content_length(), kMaxReserveBytes)));
  }
  t->body_.append(data, length);
  return length;
}

int Transfer::on_progress(void* self, long long dl_total, long long dl_now, long long ul_total,
                          long long ul_now) {
  auto* t = static_cast<Transfer*>(self);
  t->received_total_ = dl_total;
  t->received_now_ = dl_now;
  t->sent_total_ = ul_total;
  t->sent_now_ = ul_now;
  return 0;
}

void Transfer::complete(int curl_code) {
  if (finished_) return;
  finished_ = true;
  auto* easy = static_cast<CURL*>(easy_);
  if (easy) {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      final_url_ = effective;
    }
    // The last bytes sent may not have reached a progress report.
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        uploaded > sent_now_) {
      sent_now_ = uploaded;
    }
  }
  if (error_ != TransferError::none) return;  // refused by a callback; its text stands
  auto code = static_cast<CURLcode>(curl_code);
  if (code == CURLE_OK) return;
  error_ = code == CURLE_OPERATION_TIMEDOUT ? TransferError::timed_out : TransferError::failed;
  if (const char* text = failure_text(code)) {
    error_text_ = text;
  } else {
    error_text_ = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(code);
  }
}

void Transfer::abort(TransferError error, const std::string& text) {
  if (error_ != TransferError::none || finished_) return;
  error_ = error;
  error_text_ = text;
}

}  // namespace network
