#include "sdk/mapping/testing/mapper_fixtures.h"

#include <future>
#include <thread>

namespace slam::testing {

ScopedGlobalConfig::ScopedGlobalConfig() : saved_(vision::global_config) {}

ScopedGlobalConfig::~ScopedGlobalConfig() {
  vision::global_config = saved_;
}

bool finishes_within(std::chrono::milliseconds limit, const std::function<void()>& body,
                     const std::function<void()>& rescue) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) rescue();
  runner.join();
  return in_time;
}

bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace slam::testing
