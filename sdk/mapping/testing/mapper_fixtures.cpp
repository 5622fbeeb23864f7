/*
 * Test helpers for the mapper. A scope guard copies vision::global_config when it is built and
 * writes the copy back when it is destroyed. A watchdog runs a call on its own thread, a projector
 * turns visible map points into measurements, and a polling wait checks a condition until a
 * deadline. The helpers share no state.
 */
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
  // The packaged_task runs body on the new thread, and its future reports when body has finished.
  // An exception from body is stored in the future, which is never read here.
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  // rescue must make body return, or the join below blocks forever.
  if (!in_time) rescue();
  runner.join();
  return in_time;
}

std::vector<Measurement> measurements_in_view(const Map& map, const KeyFrame& keyframe,
                                              int max_count) {
  std::vector<Measurement> out;
  for (const MapPoint& p : map.points) {
    // The count is checked before each point, so a max_count of 0 gives an empty list. Points are
    // taken in map order, not by nearness.
    if (static_cast<int>(out.size()) >= max_count) break;
    const TooN::Vector<3> c = keyframe.pose * p.position;
    // Points at or behind the camera plane, and NaN depths, fail this test and are skipped before
    // projecting.
    if (!(c[2] > 0)) continue;
    const TooN::Vector<2> pixel = keyframe.camera.project(c);
    if (pixel[0] < 0 || pixel[1] < 0 || pixel[0] >= keyframe.camera.width ||
        pixel[1] >= keyframe.camera.height) {
      continue;
    }
    SIFT::DetectedCorner corner;
    corner.x = static_cast<float>(pixel[0]);
    corner.y = static_cast<float>(pixel[1]);
    out.emplace_back(corner, static_cast<std::uint16_t>(p.id));
  }
  return out;
}

bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts, and a zero limit still calls done() once.
  return done();
}

}  // namespace slam::testing
