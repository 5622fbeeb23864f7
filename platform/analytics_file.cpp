/*
 * Appends each hit as one flushed JSON line and keeps size_, a running byte count, so the bound is
 * checked without asking the file system on every hit. The constructor and send call drop_oldest
 * when the bound would be passed; it rewrites the file with its newest whole lines and re-measures
 * size_.
 */
#include "platform/analytics_file.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"

namespace platform {

namespace fs = std::filesystem;

AnalyticsFileSink::AnalyticsFileSink(std::string path, std::string tracking_id)
    : path_(std::move(path)), tracking_id_(std::move(tracking_id)) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path_, error);
  size_ = error ? 0 : size;
  if (size_ > kMaxAnalyticsFileBytes) drop_oldest();
  out_.open(path_, std::ios::app | std::ios::binary);
}

void AnalyticsFileSink::send(const AnalyticsHit& hit) {
  if (hit.kind == "view") {
    const auto screen = hit.fields.find("screen");
    const std::string name = screen == hit.fields.end() ? std::string() : screen->second;
    // last_screen_ starts empty, so the first view is always written; a view without a screen
    // field counts as the empty name, and events never reset it.
    if (last_screen_ == name) return;
    last_screen_ = name;
  }
  nlohmann::json line = hit.fields;
  line["hit"] = hit.kind;
  line["tracking_id"] = tracking_id_;
  line["time"] = current_media_time();
  // Texts from the page may hold bytes that are not UTF-8; they are replaced, not fatal.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // With the 65536-byte bound, a size of 65500 and a 100-byte line give 65600, so the file is
  // trimmed first; the stream is closed while drop_oldest rewrites the file and reopened to append
  // after the kept lines.
  if (size_ + text.size() > kMaxAnalyticsFileBytes) {
    out_.close();
    drop_oldest();
    out_.open(path_, std::ios::app | std::ios::binary);
  }
  out_ << text << std::flush;
  // A failed write leaves size_ as it was.
  if (out_) size_ += text.size();
}

void AnalyticsFileSink::drop_oldest() {
  std::string kept;
  {
    std::ifstream in(path_, std::ios::binary);
    if (size_ > kKeptAnalyticsFileBytes) {
      // From a 70000-byte file this starts at byte 37232, reading the last 32768 bytes.
      in.seekg(static_cast<std::streamoff>(size_ - kKeptAnalyticsFileBytes));
    }
    kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Whole lines only: the piece before the first line break is the end of an older line.
  if (size_ > kKeptAnalyticsFileBytes) {
    const std::size_t first_break = kept.find('\n');
    kept.erase(0, first_break == std::string::npos ? kept.size() : first_break + 1);
  }
  if (!util::write_file(path_, kept.data(), static_cast<int>(kept.size()))) {
    std::cerr << "Could not trim the analytics file " << path_ << "\n";
  }
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path_, error);
  size_ = error ? 0 : size;
}

}  // namespace platform
