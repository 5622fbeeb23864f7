// test-labels: threads
#include "sdk/core/thread_util.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace util {
namespace {

// Names a new thread and reads the name back on that thread, handing it over through a promise;
// gives "<timed out>" when no value arrives within 10 seconds.
std::string name_given_on_worker(const std::string& name) {
  std::promise<std::string> seen;
  std::future<std::string> result = seen.get_future();
  std::thread worker([&] {
    set_thread_name(name);
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen.set_value(buffer);
  });
  bool ready = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  worker.join();
  return ready ? result.get() : "<timed out>";
}

TEST(ThreadUtil, NamesTheCallingThreadAndCutsLongNames) {
  EXPECT_EQ(name_given_on_worker("GenericScanner"), "GenericScanner");
  // The 22-byte name is cut to its first 15 bytes, the most the platform keeps.
  EXPECT_EQ(name_given_on_worker("MapperStereoInitWorker"), "MapperStereoIni");
}

}  // namespace
}  // namespace util
