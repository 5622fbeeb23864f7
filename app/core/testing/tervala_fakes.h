// Test stand-ins around the application object: a session that records every call made to
// it as text, and a scripted SDK that answers the application object's vexel_ calls from
// per-test values and keeps count of the point-cloud records it hands out; and a placement held
// for a test. Main thread.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/session_interface.h"
#include "app/render/vexel_calls.h"

class Tervala;

namespace core_testing {

class FakeSession : public SessionInterface {
 public:
  // Shared with the test, so the calls stay readable after the session is replaced.
  explicit FakeSession(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  ~FakeSession() override { log_->push_back("destroyed"); }

  QbView* view = nullptr;  // what touch_view answers
  bool holds = true;       // what holds_creation answers

  void update() override;
  void render(double dt_seconds, const void* pixels) override;
  void on_back() override;
  void on_cancel() override;
  void on_done() override;
  void on_right_button(const std::string& title) override;
  void place_where_you_are() override;
  QbView* touch_view() override { return view; }
  bool holds_creation() const override { return holds; }
  void on_pan_gesture(float x, float y, float translation_x, float translation_y,
                      bool ended) override;
  void on_pinch_gesture(float scale, bool ended) override;
  void on_rotation_gesture(float radians, bool ended) override;
  void show_world_on_image(const std::string& image_descriptor_path, const std::string& image_url,
                           const std::string& world_id, const std::string& world_path, int ymin,
                           int ymax) override;
  void show_world_on_map(const std::string& world_id, const std::string& world_path, int ymin,
                         int ymax) override;
  void set_inset_mode(bool inset) override;
  void show_placed_world(const std::string& placed_id, const std::string& world_id,
                         const std::string& world_path, const std::string& map_path,
                         const std::string& image_descriptor_path, const std::string& transform,
                         int ymin, int ymax) override;
  void submit_placed_world() override;

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

// Answers from the fields below; every call is logged by name ("on_camera_frame 2.5",
// "get_point_cloud #3", "release #1", ...).
struct ScriptedSdk {
  int state = 2;
  int revision = -1;
  float map_progress = 0;
  unsigned cloud_size = 0;  // size of the next record handed out
  bool null_cloud = false;  // hand out no record at all
  std::array<float, 16> projection{};
  std::array<float, 16> modelview{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  std::vector<std::string> calls;
  std::vector<std::array<float, 9>> device_motion;
  std::map<const vexel_point_cloud*, int> live;  // record -> its number, while not released
  int clouds_made = 0;

  ~ScriptedSdk();
  // Points every entry of calls at this object, which must outlive their use.
  void install(VexelCalls& calls);
  // The number a record was handed out under, or 0 for null.
  int number_of(const vexel_point_cloud* record) const;
};

// A placement of w1 that the page's form holds, as after "world_placed": one screenshot of
// this run ("JPEG") in the documents' temp folder, and a map file ("MAP") to upload it with.
struct HeldPlacement {
  std::string shot;
  std::string map_path;
};
HeldPlacement hold_placement_of_w1(Tervala& app, const std::string& documents);

}  // namespace core_testing
