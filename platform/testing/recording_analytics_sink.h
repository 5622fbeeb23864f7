// An analytics sink that keeps every hit for tests to read. Constructing one installs it as
// the process's sink until it is destroyed. Hits may arrive from any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <vector>

#include "platform/analytics.h"

namespace platform {

class RecordingAnalyticsSink : public AnalyticsSink {
 public:
  RecordingAnalyticsSink();
  ~RecordingAnalyticsSink() override;
  RecordingAnalyticsSink(const RecordingAnalyticsSink&) = delete;
  RecordingAnalyticsSink& operator=(const RecordingAnalyticsSink&) = delete;

  void send(const AnalyticsHit& hit) override;
  std::vector<AnalyticsHit> hits() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AnalyticsHit> hits_;
};

// So that failing comparisons print the hits.
std::ostream& operator<<(std::ostream& out, const AnalyticsHit& hit);

}  // namespace platform
