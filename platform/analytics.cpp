/*
 * Builds each kind of hit and hands it to one process-wide sink through send, which holds
 * sink_mutex for the whole call, so a sink sees one hit at a time and set_analytics_sink never
 * swaps the sink mid-send. analytics_start runs its body once: it creates a file sink in the data
 * folder only when none is installed, and chains a terminate handler that reports a fatal
 * exception before handing on. Timing starts live in a per-thread map, so analytics_timing_end
 * sees only starts made on its own thread.
 */
#include "platform/analytics.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/analytics_file.h"
#include "platform/app_paths.h"
#include "sdk/core/config_store.h"
#include "sdk/core/guarded.h"
#include "sdk/core/media_time.h"

namespace platform {
namespace {

// Guards installed_sink both where send reads it and where set_analytics_sink and analytics_start
// write it.
std::mutex sink_mutex;
AnalyticsSink* installed_sink = nullptr;

// Kept for the whole process: hits may come from any thread until exit.
AnalyticsFileSink* file_sink = nullptr;
// The handler std::set_terminate returned in analytics_start, called after the fatal report.
std::terminate_handler previous_terminate = nullptr;

void report_then_terminate() {
  std::string description = "Uncaught exception";
  // Rethrowing is the only way to read what() from an exception_ptr; a non-standard exception
  // keeps the bare description.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      description += std::string(": ") + e.what();
    } catch (...) {
    }
  }
  analytics_track_exception(description, true);
  // abort follows in case there was no earlier handler or it returned.
  if (previous_terminate) previous_terminate();
  std::abort();
}

void send(AnalyticsHit hit) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  if (installed_sink) util::guarded("analytics", [&] { installed_sink->send(hit); });
}

void put_present(AnalyticsHit& hit, const char* field, const std::string& value) {
  // Leaves the field out rather than sending an empty text.
  if (!value.empty()) hit.fields[field] = value;
}

std::map<std::string, double>& thread_timing_starts() {
  // Starts are never removed, so an end can be repeated from the same start.
  thread_local std::map<std::string, double> starts;
  return starts;
}

}  // namespace

void set_analytics_sink(AnalyticsSink* sink) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  installed_sink = sink;
}

void analytics_start() {
  static std::once_flag started;
  std::call_once(started, [] {
    {
      std::lock_guard<std::mutex> lock(sink_mutex);
      // A sink installed before start, such as a test's, is kept and no file is created; the
      // terminate handler is installed either way.
      if (!installed_sink) {
        const std::string id = vision::global_config.get_string(kAnalyticsTrackingIdKey, "");
        file_sink = new AnalyticsFileSink(data_folder() + "/analytics.jsonl", id);
        installed_sink = file_sink;
      }
    }
    previous_terminate = std::set_terminate(report_then_terminate);
  });
}

void analytics_track_view(const std::string& screen_name) {
  send({"view", {{"screen", screen_name}}});
}

void analytics_track_event(const std::string& category, const std::string& action,
                           const std::string& label, const std::int64_t* value) {
  AnalyticsHit hit{"event", {}};
  put_present(hit, "category", category);
  put_present(hit, "action", action);
  put_present(hit, "label", label);
  if (value) hit.fields["value"] = std::to_string(*value);
  send(std::move(hit));
}

void analytics_track_social(const std::string& network, const std::string& action,
                            const std::string& target) {
  AnalyticsHit hit{"social", {{"network", network}, {"action", action}}};
  put_present(hit, "target", target);
  send(std::move(hit));
}

void analytics_track_timing(const std::string& category, double seconds, const std::string& name,
                            const std::string& label) {
  AnalyticsHit hit{"timing", {{"category", category}}};
  hit.fields["seconds"] = nlohmann::json(seconds).dump();  // shortest form that reads back
  put_present(hit, "name", name);
  put_present(hit, "label", label);
  send(std::move(hit));
}

void analytics_track_exception(const std::string& description, bool fatal) {
  send({"exception", {{"description", description}, {"fatal", fatal ? "1" : "0"}}});
}

void analytics_timing_start(const std::string& name) {
  thread_timing_starts()[name] = current_media_time();
}

void analytics_timing_end(const std::string& category, const std::string& name,
                          const std::string& label) {
  const auto& starts = thread_timing_starts();
  const auto found = starts.find(name);
  if (found == starts.end()) return;
  analytics_track_timing(category, current_media_time() - found->second, name, label);
}

}  // namespace platform
