// What the service tasks' tests share: a loopback server that every base-URL setting points at
// ("/api", "/maps", "/models", "/trainer"), a cache in a fresh folder, a recording analytics
// sink, a service client, and an observer that records the reports of a task. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/api_client.h"
#include "app/core/cache_manager.h"
#include "app/core/task.h"
#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "platform/testing/recording_analytics_sink.h"
#include "sdk/core/testing/temp_directory.h"

namespace service_testing {

// Where the test service serves world "w1", its region file, map "m1", placement "p1" and the
// image trainer.
inline constexpr char kWorldPath[] = "/api/worlds/w1/";
inline constexpr char kModelPath[] = "/models/w1";
inline constexpr char kMapPath[] = "/maps/m1";
inline constexpr char kPlacedPath[] = "/api/placedworlds/p1/";
inline constexpr char kTrainerPath[] = "/trainer/imagetrainer/";

// Records "finished", "cancelled", "failed <title>|<message>[|fatal]" and, once per change,
// "progress <text>".
struct TaskRecorder : TaskObserver {
  std::vector<std::string> events;
  void on_task_finished(Task*) override;
  void on_task_cancelled(Task*) override;
  void on_task_failed(Task*, const std::string& title, const std::string& message,
                      bool fatal) override;
  void on_task_progress(Task*, const std::string& text, double value) override;
  // The events other than progress.
  std::vector<std::string> endings() const;
};

// Starts the task (or restarts it) with the observer and runs the main loop until its run ends,
// then a little longer so that late reports would show; false on the deadline.
bool run_task_to_end(Task& task, TaskObserver& observer, bool restart = false);

struct ServiceTestBed {
  ServiceTestBed();
  ~ServiceTestBed();

  // run_task_to_end with the recorder.
  bool run(Task& task) { return run_task_to_end(task, recorder); }
  bool rerun(Task& task) { return run_task_to_end(task, recorder, true); }
  // The same, every result the task delivers (now or on a rerun) appended to results.
  template <class SomeTask, class Result>
  bool run(SomeTask& task, std::vector<Result>& results) {
    task.on_result = [&results](const Result& r) { results.push_back(r); };
    return run(task);
  }
  // Scripts world w1 (a record with heights 2 to 90, the region file "WORLD"), map m1 ("MAP"),
  // the trainer ("DESCRIPTOR") and, with placement, p1 (placed_record()).
  void serve_world_w1(bool placement);
  // The paths (without query) of the requests the server received, in order.
  std::vector<std::string> paths() const;
  // Those after the first `before` requests, sorted.
  std::vector<std::string> paths_since(std::size_t before) const;
  // The received requests' targets (path and query as sent).
  std::vector<std::string> targets() const;
  std::size_t count(const std::string& path) const;

  network::testing::LoopbackServer server;
  util::testing::TempDirectory documents;
  CacheManager cache;
  platform::RecordingAnalyticsSink analytics;
  APIClient client;
  TaskRecorder recorder;
};

// Points every service address setting at the service under root_url: "/api", "/maps",
// "/models" and "/trainer" below it.
void point_service_at(const std::string& root_url);
// Points them at a loopback port where nothing listens. A test that builds an application
// object without a test service calls it first: the object's requests then fail at once, on
// this machine, instead of going to the settings' defaults, the service's real hosts.
void point_service_at_closed_port();

// A JSON reply whose "result" array holds the one record given as JSON object text.
network::testing::LoopbackServer::Reply record_reply(const std::string& object_json);
network::testing::LoopbackServer::Reply body_reply(const std::string& body, int status = 200);
// A connection closed without a reply.
network::testing::LoopbackServer::Reply dropped_reply();
// The record of placement p1: world w1 on map m1 (identity transform, scale 64), heights 4 to
// 80, with the members in `extra` (JSON text starting with a comma) appended.
std::string placed_record(const std::string& extra = "");

}  // namespace service_testing
