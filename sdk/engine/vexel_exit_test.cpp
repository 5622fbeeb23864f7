// The process's exit while the SDK's background threads are at work: each run is a child
// process that sets every kind of worker going (two mappers, one of them being disposed of,
// a relocalisation search, an image-target pass) and exits after a delay that differs from
// run to run. The SDK's exit handler must end and join all of them before the process's
// static objects go, so the child finds itself alone afterwards and AddressSanitizer sees no
// thread touch what the exit freed (the configuration store among it).
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/vexel.h"
#include "sdk/engine/vexel_instance.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/testing/floor_scene.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/tracking/testing/target_scene.h"

namespace slam {
namespace {

constexpr int kRuns = 100;
constexpr int kAtATime = 2;

// A camera 1.2 m above the floor at (x, z), looking at the floor 1 m further on.
TooN::SE3<double> view_at(double x, double z = -1) {
  return testing::look_at(TooN::makeVector(x, 1.2, z), TooN::makeVector(x, 0.0, z + 1.0));
}

// Runs after the SDK's exit handler (it is registered before the first instance is made).
void expect_no_other_thread() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  if (threads != 1) {
    std::fprintf(stderr, "%d threads still run after the SDK's exit handler\n", threads);
    std::fflush(stderr);
    _exit(3);
  }
}

struct Inputs {
  std::string map_path;
  std::string target_path;
  std::shared_ptr<SIFT::Pyramid> floor;   // a view the map's relocaliser finds
  std::shared_ptr<SIFT::Pyramid> poster;  // a frame showing the target
};

// A mapper of a small ring map with key frames queued, busy for a while.
std::unique_ptr<Mapper> busy_mapper() {
  auto map = std::make_shared<Map>();
  testing::build_ring_map(*map, 6, 120, 3, 11);
  auto mapper = std::make_unique<Mapper>();
  mapper->set_map(map, false, true);
  for (int i = 0; i < 4; ++i) {
    const double angle = 0.2 + 0.15 * i;
    const KeyFrame k = testing::make_keyframe(testing::look_at(
        TooN::makeVector(3.1 * std::cos(angle), 0.6, 3.1 * std::sin(angle)), TooN::Zeros));
    mapper->add_keyframe(k, testing::measurements_in_view(*map, k, 60), {}, false);
  }
  return mapper;
}

// With leave_map, the analyzer leaves the searched map before the exit (a reset and one
// frame through the public functions), so the search's relocaliser waits on the disposal
// thread.
[[noreturn]] void exit_while_busy(const Inputs& in, int delay_ms, bool leave_map) {
  std::atexit(expect_no_other_thread);
  vexel_create(320, 480, 640, 480, 1, "iPhone5,1");
  VexelInstance& instance = *g_vexel_instance;
  VideoFrameAnalyzer::Impl& d = instance.analyzer.impl();

  if (!instance.load_map(in.map_path)) std::_Exit(4);
  d.camera = testing::test_camera();
  d.mapper = busy_mapper();

  instance.add_image_target("poster", in.target_path, 0.3f, 0.2f);
  d.object_finder->activate_target("poster");
  d.object_finder->scan(in.poster, d.camera, false);

  // The shortest job last: the loaded map's relocaliser searches the floor view (10-20 ms).
  // The analyzer's mapper is retired in the middle of its work (the disposal thread waits
  // for it) and a new one set to work.
  std::unique_ptr<Mapper> next = busy_mapper();
  d.frame = in.floor;
  d.accelerometer = view_at(0.1, -0.95).get_rotation() * TooN::makeVector(0.0, -1.0, 0.0);
  d.start_relocalization();
  if (leave_map) {
    vexel_reset();
    const std::vector<unsigned char> grey(640 * 480, 128);
    vexel_on_device_motion_update(0, 0, 0, 0, 0, 0, 0, -1, 0);
    vexel_on_accelerometer_update(0, -1, 0);
    vexel_on_camera_frame(grey.data(), 1.0);
  } else {
    d.retire_mapper();
  }
  d.mapper = std::move(next);

  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::exit(0);
}

// A child process running exit_while_busy, its standard error coming back through a pipe.
struct Child {
  int run = 0;
  pid_t pid = -1;
  int error_pipe = -1;
  std::string errors;
};

Child start_child(const Inputs& in, int run) {
  Child child;
  child.run = run;
  int fds[2];
  if (pipe(fds) != 0) return child;
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    // Delays from 0 to 24 ms, spread over the runs, catch the workers at different points.
    exit_while_busy(in, (run * 7) % 25, run % 2 == 1);
  }
  close(fds[1]);
  child.error_pipe = fds[0];
  return child;
}

// Reads the child's standard error to its end and returns its exit status; a child still
// running at the deadline is killed and reported as such.
std::string finish_child(Child& child, std::chrono::steady_clock::time_point deadline) {
  if (child.pid < 0) return "not started";
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{child.error_pipe, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(child.pid, SIGKILL);
      child.errors += "(killed at the deadline)";
      break;
    }
    const ssize_t n = read(child.error_pipe, buffer, sizeof buffer);
    if (n <= 0) break;
    child.errors.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.error_pipe);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1);
}

TEST(VexelExitTest, ExitsCleanlyWhileEveryKindOfWorkerIsBusy) {
  util::testing::TempDirectory dir;
  Inputs in;
  {
    // Made here, so each child starts from files; nothing of the SDK runs at a fork.
    testing::FloorScene scene(7);
    auto map = std::make_shared<Map>();
    for (double x = 0.0; x <= 0.2 + 1e-9; x += 0.2) {
      const int id = scene.add_keyframe(*map, view_at(x), testing::test_camera(), 150);
      map->relocalizer->add_keyframe(*map, id);
    }
    std::vector<std::uint8_t> bytes;
    save_map_to_thrift(map, "floor", bytes);
    in.map_path = dir.file("floor.map");
    util::testing::write_text_file(in.map_path, std::string(bytes.begin(), bytes.end()));
    in.floor = scene.render(view_at(0.1, -0.95), testing::test_camera());
    // As the analyzer does before a search, here once for every run.
    in.floor->detect_corners(SIFT::Pyramid::default_thresholds(), true);
  }
  in.target_path = dir.file("poster.dat");
  testing::save_descriptor_file(testing::make_target_file(320, 240, 11, 150), in.target_path);
  {
    testing::TargetScene frame(640, 480, 3);
    frame.place(testing::target_picture(320, 240, 11), 320, 240,
                testing::similarity(1.2, 0.1, 120, 80));
    in.poster = frame.pyramid();
  }

  // Two at a time; every child is started from this thread while no SDK thread runs here.
  for (int run = 0; run < kRuns; run += kAtATime) {
    std::vector<Child> children;
    for (int i = 0; i < kAtATime && run + i < kRuns; ++i)
      children.push_back(start_child(in, run + i));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (Child& child : children) {
      EXPECT_EQ(finish_child(child, deadline), "exit 0") << "run " << child.run << ":\n"
                                                         << child.errors;
    }
  }
}

}  // namespace
}  // namespace slam
