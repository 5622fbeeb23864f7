/*
 * Helpers for service-task tests, built around a loopback server. TaskRecorder turns observer
 * callbacks into strings, and run_task_to_end drives the main loop until a task reports done.
 * ServiceTestBed builds the cache, client and server together and points every base-URL setting at
 * the server on construction. The reply builders and placed_record produce what tests script the
 * server to answer.
 */
#include "app/core/testing/service_test_bed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/net/testing/main_loop.h"
#include "sdk/core/config_store.h"

namespace service_testing {

using network::testing::LoopbackServer;

void TaskRecorder::on_task_finished(Task*) {
  events.push_back("finished");
}

void TaskRecorder::on_task_cancelled(Task*) {
  events.push_back("cancelled");
}

void TaskRecorder::on_task_failed(Task*, const std::string& title, const std::string& message,
                                  bool fatal) {
  events.push_back("failed " + title + "|" + message + (fatal ? "|fatal" : ""));
}

void TaskRecorder::on_task_progress(Task*, const std::string& text, double) {
  std::string event = "progress " + text;
  // Only consecutive repeats are dropped: "progress A", "progress A", "progress B", "progress A"
  // records three events.
  if (events.empty() || events.back() != event) events.push_back(event);
}

std::vector<std::string> TaskRecorder::endings() const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    // rfind starting at position 0 is a starts-with test.
    if (e.rfind("progress ", 0) != 0) out.push_back(e);
  }
  return out;
}

bool run_task_to_end(Task& task, TaskObserver& observer, bool restart) {
  // Set before start so that reports made during start itself reach the observer.
  task.observer = &observer;
  if (restart) {
    task.restart();
  } else {
    task.start();
  }
  bool ended = network::testing::run_main_loop_until([&] { return task.done; });
  // Runs whether or not done was seen, before the result is returned.
  network::testing::run_main_loop_for(0.05);
  return ended;
}

void point_service_at(const std::string& root_url) {
  // Overwrites these four settings, so this call must follow anything that resets the config
  // store.
  vision::global_config.set_string(kApiBaseUrlKey, root_url + "/api");
  vision::global_config.set_string(kMapBaseUrlKey, root_url + "/maps");
  vision::global_config.set_string(kModelBaseUrlKey, root_url + "/models");
  vision::global_config.set_string(kImageTrainerBaseUrlKey, root_url + "/trainer");
}

void point_service_at_closed_port() {
  point_service_at("http://127.0.0.1:" + std::to_string(network::testing::unused_loopback_port()));
}

ServiceTestBed::ServiceTestBed()
    : cache(documents.path()), client(&cache, "device 1&2", "phone7,1", "k3y") {
  // server.url("") is the server root; the four service prefixes are appended to it.
  point_service_at(server.url(""));
}

ServiceTestBed::~ServiceTestBed() {
  // Deferred releases of finished requests run before the server goes.
  network::testing::run_main_loop_for(0.02);
}

std::vector<std::string> ServiceTestBed::paths() const {
  std::vector<std::string> out;
  for (const auto& r : server.log()) out.push_back(r.path);
  return out;
}

std::vector<std::string> ServiceTestBed::targets() const {
  std::vector<std::string> out;
  for (const auto& r : server.log()) out.push_back(r.target);
  return out;
}

std::vector<std::string> ServiceTestBed::paths_since(std::size_t before) const {
  std::vector<std::string> out = paths();
  // before is clamped to the log size, so a larger count gives an empty list; sorting makes
  // comparisons independent of arrival order.
  out.erase(out.begin(), out.begin() + static_cast<long>(std::min(before, out.size())));
  std::sort(out.begin(), out.end());
  return out;
}

void ServiceTestBed::serve_world_w1(bool placement) {
  server.script(kWorldPath, record_reply(R"({"ymin":2,"ymax":90})"));
  server.script(kModelPath, body_reply("WORLD"));
  server.script(kMapPath, body_reply("MAP"));
  server.script(kTrainerPath, body_reply("DESCRIPTOR"));
  if (placement) server.script(kPlacedPath, record_reply(placed_record()));
}

std::size_t ServiceTestBed::count(const std::string& path) const {
  std::size_t n = 0;
  // Matches on path only, so requests that differ only in query all count.
  for (const auto& r : server.log()) n += r.path == path ? 1 : 0;
  return n;
}

LoopbackServer::Reply record_reply(const std::string& object_json) {
  LoopbackServer::Reply reply;
  reply.body = "{\"result\":[" + object_json + "]}";
  reply.content_type = "application/json";
  return reply;
}

LoopbackServer::Reply body_reply(const std::string& body, int status) {
  LoopbackServer::Reply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

LoopbackServer::Reply dropped_reply() {
  LoopbackServer::Reply reply;
  reply.mode = LoopbackServer::Mode::dropped;
  return reply;
}

std::string placed_record(const std::string& extra) {
  // extra goes just before the closing brace, so it must start with a comma to keep the object
  // valid.
  return R"({"world_id":"w1","map_id":"m1","transform":"1,0,0,0,0,0,0,1,64",)"
         R"("world_ymin":4,"world_ymax":80)" +
         extra + "}";
}

}  // namespace service_testing
