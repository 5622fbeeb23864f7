#include "app/core/testing/service_test_bed.h"

#include <gtest/gtest.h>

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
  if (events.empty() || events.back() != event) events.push_back(event);
}

std::vector<std::string> TaskRecorder::endings() const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.rfind("progress ", 0) != 0) out.push_back(e);
  }
  return out;
}

bool run_task_to_end(Task& task, TaskObserver& observer, bool restart) {
  task.observer = &observer;
  if (restart) {
    task.restart();
  } else {
    task.start();
  }
  bool ended = network::testing::run_main_loop_until([&] { return task.done; });
  network::testing::run_main_loop_for(0.05);
  return ended;
}

ServiceTestBed::ServiceTestBed()
    : cache(documents.path()), client(&cache, "device 1&2", "phone7,1", "k3y") {
  vision::global_config.set_string(kApiBaseUrlKey, server.url("/api"));
  vision::global_config.set_string(kMapBaseUrlKey, server.url("/maps"));
  vision::global_config.set_string(kModelBaseUrlKey, server.url("/models"));
  vision::global_config.set_string(kImageTrainerBaseUrlKey, server.url("/trainer"));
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

std::size_t ServiceTestBed::count(const std::string& path) const {
  std::size_t n = 0;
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

}  // namespace service_testing
