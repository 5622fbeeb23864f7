// The app's analytics: screen views, events, social interactions, timings and exception
// reports, each sent as one hit to the installed sink (none sends nowhere). The programs log
// hits as JSON lines in the data folder; tests install a RecordingAnalyticsSink. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

// One hit: its kind ("view", "event", "social", "timing", "exception") and its fields; a field
// sent as absent is not in the map.
struct AnalyticsHit {
  std::string kind;
  std::map<std::string, std::string> fields;
  bool operator==(const AnalyticsHit& other) const {
    return kind == other.kind && fields == other.fields;
  }
};

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Called on the thread that sent the hit, one hit at a time.
  virtual void send(const AnalyticsHit& hit) = 0;
};

// The sink is not owned and must outlive its use; nullptr drops every hit.
void set_analytics_sink(AnalyticsSink* sink);

// The setting holding the tracking id written with the programs' hits.
constexpr const char* kAnalyticsTrackingIdKey = "blockterra.analytics_tracking_id";

// Configures the tracker once at launch: unless a sink is installed, hits go to
// "analytics.jsonl" in the data folder (an AnalyticsFileSink: repeated screen views once, the
// file bounded); an exception that would end the process is reported as a fatal exception
// first.
void analytics_start();

void analytics_track_view(const std::string& screen_name);
// Empty texts and a null value are sent as absent.
void analytics_track_event(const std::string& category, const std::string& action,
                           const std::string& label, const std::int64_t* value);
// An empty target is sent as absent.
void analytics_track_social(const std::string& network, const std::string& action,
                            const std::string& target);
// An empty name or label is sent as absent.
void analytics_track_timing(const std::string& category, double seconds, const std::string& name,
                            const std::string& label);
void analytics_track_exception(const std::string& description, bool fatal);

// Remembers the media time under the name for the calling thread only.
void analytics_timing_start(const std::string& name);
// With a start under the name on this thread: a timing of the time since then. The start
// stays, so a second end times from the same start; without one nothing is sent.
void analytics_timing_end(const std::string& category, const std::string& name,
                          const std::string& label);

}  // namespace platform
