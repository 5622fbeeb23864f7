// A stand-in for the tracking SDK that records every call by its vexel_ name (with the
// arguments that matter for the call order) and answers from a script, so that tests can
// check how the replay drives the SDK without running it. Single-threaded.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "tools/vexel-replay/sdk_api.h"

namespace replay {

class RecordingSdk : public SdkApi {
 public:
  // Answers for successive frames; the last entry repeats once a list runs out, an empty
  // list answers 0 (or -1 for revisions).
  std::vector<int> states, revisions;
  std::vector<float> progress;
  std::vector<unsigned> cloud_sizes;  // size of each cloud handed out, in order
  std::vector<Matrix4> modelviews;    // answered while the current state is tracked

  std::vector<std::string> calls;
  // The values of every sensor update: nine of device motion, three of the accelerometer.
  std::vector<std::array<float, 9>> device_motion;
  std::vector<std::array<float, 3>> accelerometer;
  std::vector<double> frame_times;  // time stamps handed with the camera frames
  int live_clouds = 0;              // clouds handed out and not yet released
  bool map_files_work = true;       // the answer of save_map and load_map

  void load_profiles(const std::string& device_model) override;
  void set_config_value(const std::string& key, const std::string& value) override;
  void create(int viewport_width, int viewport_height, int video_width, int video_height,
              int video_format, const std::string& device_model) override;
  void get_context() override;
  void on_device_motion_update(float, float, float, float, float, float, float, float,
                               float) override;
  void on_accelerometer_update(float, float, float) override;
  float get_map_progress() override;
  void disable_map_expansion() override;
  void on_camera_frame(const void* pixels, double time_seconds) override;
  int get_map_revision() override;
  PointCloud get_point_cloud() override;
  void release_point_cloud(PointCloud cloud) override;
  Matrix4 get_projection_matrix(float near_plane, float far_plane) override;
  Matrix4 get_modelview_matrix() override;
  int get_state() override;
  void start_initialization() override;
  bool save_map(const std::string& path) override;
  bool load_map(const std::string& path) override;
  void add_image_target(const std::string& id, const std::string& path, float width,
                        float height) override;
  void activate_image_target(const std::string& id) override;

 private:
  template <class T>
  T answer(const std::vector<T>& script, T otherwise) const;

  int frames_ = 0;  // camera frames seen; answers for frame k use entry k - 1
  std::size_t clouds_made_ = 0;
  std::deque<unsigned> cloud_store_;  // keeps handed-out clouds' sizes at stable addresses
};

}  // namespace replay
