// The programs' analytics sink: each hit one JSON line appended to a file and flushed as it
// comes, so a crash loses nothing sent before it. Like a tracker's queue of hits waiting to be
// sent, it is bounded: a screen view is recorded only when the screen changes (the app names
// its screen on every frame), and the file never holds more than kMaxAnalyticsFileBytes: a hit
// that would pass that first drops the oldest hits, keeping the newest
// kKeptAnalyticsFileBytes. One thread at a time (the caller serialises sends).
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "platform/analytics.h"

namespace platform {

constexpr std::uintmax_t kMaxAnalyticsFileBytes = 64 * 1024;
constexpr std::uintmax_t kKeptAnalyticsFileBytes = kMaxAnalyticsFileBytes / 2;

class AnalyticsFileSink : public AnalyticsSink {
 public:
  // Appends to the file at path (trimmed at once when an earlier run left it past the bound);
  // tracking_id goes into every line.
  AnalyticsFileSink(std::string path, std::string tracking_id);

  void send(const AnalyticsHit& hit) override;

 private:
  // Keeps the newest whole lines of at most kKeptAnalyticsFileBytes, replacing the file.
  void drop_oldest();

  std::string path_;
  std::string tracking_id_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
  // The screen of the last view recorded.
  std::optional<std::string> last_screen_;
};

}  // namespace platform
