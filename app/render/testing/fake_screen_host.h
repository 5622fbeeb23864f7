// Test support for mode screens: a host standing in for the application object and a session
// whose screenshot requests the test fulfils through promises. Both record what they were
// asked.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "app/render/screen_session.h"
#include "app/render/tervala_ui_host.h"

namespace gl::testing {

struct FakeUIHost : TervalaUIHost {
  int viewport_width() const override { return width; }
  int viewport_height() const override { return height; }
  GLuint ui2_texture() const override { return ui2; }
  GLuint ui3_texture() const override { return ui3; }
  const TooN::SE3<float>& camera_pose() const override { return pose; }
  void set_vertical_slider_drag(bool dragging) override { slider_drag = dragging; }
  void share(const std::string& uri, const std::string& screenshot_path,
             const std::string& text) override {
    shares.push_back({uri, screenshot_path, text});
  }

  struct Share {
    std::string uri, path, text;
  };
  int width = 640, height = 960;
  GLuint ui2 = 0, ui3 = 0;
  TooN::SE3<float> pose;
  bool slider_drag = false;
  std::vector<Share> shares;
};

struct FakeScreenSession : ScreenSession {
  int state() const override { return state_code; }
  void start_mapping() override { ++mapping_starts; }
  int placement_orientation() const override { return orientation; }
  void set_placement_orientation(int o) override { orientation = o; }
  void set_inset_mode(bool on) override { inset = on; }
  void reset_world_transform() override { ++transform_resets; }
  std::shared_future<std::string> request_screenshot() override { return next("screenshot"); }
  std::shared_future<std::string> request_share_screenshot() override { return next("share"); }

  // A new pending request; the test keeps its promise in `promises`.
  std::shared_future<std::string> next(const std::string& kind) {
    requests.push_back(kind);
    promises.emplace_back();
    return promises.back().get_future().share();
  }

  int state_code = 0;
  int mapping_starts = 0;
  int orientation = 0;
  bool inset = false;
  int transform_resets = 0;
  std::vector<std::string> requests;
  std::vector<std::promise<std::string>> promises;
};

}  // namespace gl::testing
