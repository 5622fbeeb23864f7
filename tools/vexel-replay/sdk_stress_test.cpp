// test-labels: slow
// Start, reset and initialise through the public functions while frames flow, many times over:
// no hang, no crash, and (under the sanitizers) no leak or race. Each cycle feeds a different
// number of frames, so resets land in every phase: idle, initialising, waiting for the mapper,
// tracking. VEXEL_STRESS_CYCLES sets the count (1000 for the long run; fewer by default so the
// CI stays quick).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "sdk/core/image.h"
#include "sdk/engine/vexel.h"

namespace {

// A long cycle that has not tracked a map by then has failed.
constexpr auto kLongCycleDeadline = std::chrono::seconds(60);

int cycle_count() {
  const char* text = std::getenv("VEXEL_STRESS_CYCLES");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 24;
}

TEST(SdkStress, StartResetAndInitialiseCyclesWhileFramesFlow) {
  platform::SyntheticSequenceOptions options;
  options.frame_count = 120;
  options.noise_sigma = 1;
  options.video_format = platform::kVideoGray;
  const platform::SyntheticSequence sequence(options);
  std::vector<vision::Image<unsigned char>> frames;
  for (int i = 0; i < options.frame_count; ++i) {
    frames.emplace_back(options.width, options.height);
    sequence.render_frame(i, frames.back());
  }
  const int cycles = cycle_count();

  // The cycles run on a thread of their own so that a hang fails the test at a deadline.
  auto run = std::async(std::launch::async, [&] {
    vexel_load_profiles(options.device_model.c_str());
    vexel_set_config_value("vision.camera_parameters", sequence.camera_parameters().c_str());
    vexel_create(320, 480, options.width, options.height, platform::kVideoGray,
                 options.device_model.c_str());
    int frame = 0, tracked_cycles = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      // Mostly short cycles; every eighth runs until the map is tracked, however long the
      // mapper takes to build it on a busy machine (up to a deadline). Its frames come at least
      // 10 ms apart, as a camera's would, so that the mapper gets its turns.
      const bool long_cycle = cycle % 8 == 7;
      const int length = long_cycle ? std::numeric_limits<int>::max() : 1 + (cycle * 7) % 23;
      vexel_start_initialization();
      bool tracked = false;
      auto next_frame = std::chrono::steady_clock::now();
      const auto give_up = next_frame + kLongCycleDeadline;
      const auto over = [&] {
        return long_cycle && (tracked || std::chrono::steady_clock::now() > give_up);
      };
      for (int k = 0; k < length && !over(); ++k, ++frame) {
        if (long_cycle) {
          std::this_thread::sleep_until(next_frame);
          next_frame += std::chrono::milliseconds(10);
        }
        const int i = frame % options.frame_count;
        const double t = sequence.path_time(sequence.frame_time(i));
        const platform::MotionSample m = sequence.path().motion_at(t);
        const TooN::Vector<3>& u = m.user_acceleration_g;
        const TooN::Vector<3>& r = m.rotation_rate_rad_per_s;
        const TooN::Vector<3>& g = m.gravity_g;
        vexel_on_device_motion_update(u[0], u[1], u[2], r[0], r[1], r[2], g[0], g[1], g[2]);
        const TooN::Vector<3> a = sequence.path().accelerometer_at(t);
        vexel_on_accelerometer_update(a[0], a[1], a[2]);
        // Time stamps keep rising across cycles though the images repeat.
        vexel_on_camera_frame(frames[i].data, 1.0 + frame / options.frames_per_second);
        vexel_release_point_cloud(vexel_get_point_cloud());
        vexel_get_modelview_matrix();
        const int state = vexel_get_state();
        if (state < 2 || state > 7) {
          ADD_FAILURE() << "state " << state << " in cycle " << cycle;
          return tracked_cycles;
        }
        tracked = tracked || state == 4;
      }
      tracked_cycles += tracked ? 1 : 0;
      vexel_reset();
    }
    return tracked_cycles;
  });
  const auto deadline = std::chrono::seconds(60 + cycles * 2) + cycles / 8 * kLongCycleDeadline;
  if (run.wait_for(deadline) != std::future_status::ready) {
    // The stuck thread cannot be joined: report and leave at once.
    std::fprintf(stderr, "SdkStress: no end within the deadline: the SDK hangs\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  const int tracked_cycles = run.get();
  // The long cycles start from a reset SDK and still reach a tracked map.
  EXPECT_GE(tracked_cycles, cycles / 8 / 2) << "of " << cycles / 8 << " long cycles";
}

}  // namespace
