/*
 * Records every analytics hit under a mutex and installs itself as the process's sink for its
 * lifetime. It also prints hits readably for test failure messages.
 */
#include "platform/testing/recording_analytics_sink.h"

namespace platform {

RecordingAnalyticsSink::RecordingAnalyticsSink() {
  set_analytics_sink(this);
}

RecordingAnalyticsSink::~RecordingAnalyticsSink() {
  set_analytics_sink(nullptr);
}

void RecordingAnalyticsSink::send(const AnalyticsHit& hit) {
  std::lock_guard<std::mutex> lock(mutex_);
  hits_.push_back(hit);
}

std::vector<AnalyticsHit> RecordingAnalyticsSink::hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers read the hits without holding the lock.
  return hits_;
}

std::ostream& operator<<(std::ostream& out, const AnalyticsHit& hit) {
  out << hit.kind << " {";
  for (const auto& field : hit.fields) out << " " << field.first << "=\"" << field.second << "\"";
  return out << " }";
}

}  // namespace platform
