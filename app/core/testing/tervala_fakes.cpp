/*
 * Fakes that turn each call into a line of text, for tests to compare whole sequences. FakeSession
 * appends to a log shared with the test, with numbers formatted by a default ostringstream.
 * ScriptedSdk fills a VexelCalls table with lambdas that capture this and answer from its public
 * fields. It numbers each point-cloud record it allocates in live until the record is released,
 * and the destructor frees any records left. hold_placement_of_w1 writes a screenshot and a map
 * file, then hands the app the screenshot's path.
 */
#include "app/core/testing/tervala_fakes.h"

#include <sstream>

#include "app/core/tervala.h"
#include "sdk/core/testing/temp_directory.h"

namespace core_testing {
namespace {

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  // A space goes only between parts that follow non-empty output, so join({"", "a"}) gives "a".
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

std::string num(double value) {
  std::ostringstream out;
  // Default stream formatting keeps six significant digits: 2.5 gives "2.5", and 1234567 gives
  // "1.23457e+06".
  out << value;
  return out.str();
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

void FakeSession::update() {
  log_->push_back("update");
}

// The pixel pointer is ignored; only the time step is logged.
void FakeSession::render(double dt_seconds, const void*) {
  log_->push_back("render " + num(dt_seconds));
}

void FakeSession::on_back() {
  log_->push_back("on_back");
}

void FakeSession::on_cancel() {
  log_->push_back("on_cancel");
}

void FakeSession::on_done() {
  log_->push_back("on_done");
}

void FakeSession::on_right_button(const std::string& title) {
  log_->push_back("on_right_button " + title);
}

void FakeSession::place_where_you_are() {
  log_->push_back("place_where_you_are");
}

void FakeSession::on_pan_gesture(float x, float y, float translation_x, float translation_y,
                                 bool ended) {
  log_->push_back(
      join({"pan", num(x), num(y), num(translation_x), num(translation_y), flag(ended)}));
}

void FakeSession::on_pinch_gesture(float scale, bool ended) {
  log_->push_back(join({"pinch", num(scale), flag(ended)}));
}

void FakeSession::on_rotation_gesture(float radians, bool ended) {
  log_->push_back(join({"rotation", num(radians), flag(ended)}));
}

void FakeSession::show_world_on_image(const std::string& image_descriptor_path,
                                      const std::string& image_url, const std::string& world_id,
                                      const std::string& world_path, int ymin, int ymax) {
  log_->push_back(join({"show_world_on_image", image_descriptor_path, image_url, world_id,
                        world_path, num(ymin), num(ymax)}));
}

void FakeSession::show_world_on_map(const std::string& world_id, const std::string& world_path,
                                    int ymin, int ymax) {
  log_->push_back(join({"show_world_on_map", world_id, world_path, num(ymin), num(ymax)}));
}

void FakeSession::set_inset_mode(bool inset) {
  log_->push_back("set_inset_mode " + flag(inset));
}

void FakeSession::show_placed_world(const std::string& placed_id, const std::string& world_id,
                                    const std::string& world_path, const std::string& map_path,
                                    const std::string& image_descriptor_path,
                                    const std::string& transform, int ymin, int ymax) {
  log_->push_back(join({"show_placed_world", placed_id, world_id, world_path, map_path,
                        image_descriptor_path, transform, num(ymin), num(ymax)}));
}

void FakeSession::submit_placed_world() {
  log_->push_back("submit_placed_world");
}

ScriptedSdk::~ScriptedSdk() {
  // Records never released are freed here, both the points array and the record itself.
  for (const auto& entry : live) {
    delete[] entry.first->points;
    delete entry.first;
  }
}

void ScriptedSdk::install(VexelCalls& c) {
  // The arguments are ignored; only the call is logged.
  c.create = [this](int, int, int, int, int, const char*) { calls.push_back("create"); };
  c.get_context = [] { return vexel_context{2, 64, 48, 32, 40, 0, 0}; };
  // Reads the field on each call, so a test can change state between frames.
  c.get_state = [this] { return state; };
  c.on_device_motion_update = [this](float a, float b, float cc, float d, float e, float f, float g,
                                     float h, float i) {
    // Stored in argument order in device_motion, not logged in calls.
    device_motion.push_back({a, b, cc, d, e, f, g, h, i});
  };
  c.on_accelerometer_update = [this](float, float, float) { calls.push_back("accelerometer"); };
  c.on_camera_frame = [this](const void*, double t) {
    calls.push_back("on_camera_frame " + num(t));
  };
  c.get_map_progress = [this] {
    calls.push_back("get_map_progress");
    return map_progress;
  };
  c.disable_map_expansion = [this] { calls.push_back("disable_map_expansion"); };
  c.get_map_revision = [this] {
    calls.push_back("get_map_revision");
    return revision;
  };
  c.get_point_cloud = [this]() -> vexel_point_cloud* {
    if (null_cloud) {
      calls.push_back("get_point_cloud null");
      return nullptr;
    }
    auto* record = new vexel_point_cloud{new vexel_vector_3[cloud_size + 1], nullptr, cloud_size};
    // Numbering starts at 1 and numbers are never reused, even after a release.
    live[record] = ++clouds_made;
    calls.push_back("get_point_cloud #" + num(clouds_made));
    return record;
  };
  c.release_point_cloud = [this](vexel_point_cloud* record) {
    // A null release is logged and frees nothing.
    if (!record) {
      calls.push_back("release null");
      return;
    }
    // The number is looked up before erase removes the entry it is read from.
    calls.push_back("release #" + num(number_of(record)));
    live.erase(record);
    delete[] record->points;
    delete record;
  };
  c.get_projection_matrix = [this](float near_plane, float far_plane) {
    calls.push_back("get_projection_matrix " + num(near_plane) + " " + num(far_plane));
    vexel_matrix_4 m;
    // The near and far planes are only logged; the matrix always comes from projection.
    for (int i = 0; i < 16; ++i) m.m[i] = projection[i];
    return m;
  };
  c.get_modelview_matrix = [this] {
    calls.push_back("get_modelview_matrix");
    vexel_matrix_4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = modelview[i];
    return m;
  };
}

int ScriptedSdk::number_of(const vexel_point_cloud* record) const {
  const auto it = live.find(record);
  // Gives 0 for any pointer not in live, including null and records already released.
  return it == live.end() ? 0 : it->second;
}

HeldPlacement hold_placement_of_w1(Tervala& app, const std::string& documents) {
  HeldPlacement held{documents + "/temp/screenshot0_with_content.jpg",
                     documents + "/current_map.map"};
  // Both files are written before the app sees the screenshot path.
  util::testing::write_text_file(held.shot, "JPEG");
  util::testing::write_text_file(held.map_path, "MAP");
  app.offer_screenshots({held.shot});
  app.hold_placement("w1", {held.shot});
  return held;
}

}  // namespace core_testing
