#include "app/core/tervala.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>
#include <utility>

#include "app/core/core_command_handler.h"
#include "app/core/download_placed_world_task.h"
#include "app/core/download_world_tasks.h"
#include "app/core/page_calls.h"
#include "app/core/service_protocol.h"
#include "app/core/session_interface.h"
#include "app/core/tervala_command_handler.h"
#include "app/core/tervala_session.h"
#include "app/core/upload_placed_world_task.h"
#include "app/render/gl_helpers.h"
#include "app/render/gl_texture.h"
#include "app/render/qb_view.h"
#include "platform/shell_bridge.h"
#include "platform/sound.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/core/string_util.h"

namespace {

// The page's event for a saved placement; the reply's JSON goes in as its data.
constexpr const char* kPlacedWorldSavedEvent = "placed_world_saved";

// What the page hears of an upload that went out whole and was never answered, and of one the
// service answered with a failure.
constexpr const char* kSentWithoutAnswer = "The app sent the whole placement and has had no answer.";
constexpr const char* kRefused = "The service refused it.";

// A JSON value as the page gets it: written afresh, non-ASCII escaped.
std::string page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The script that tells the page's form what the service answered its upload.
std::string placed_world_saved(const nlohmann::json& reply) {
  return page_calls::app_event(kPlacedWorldSavedEvent, page_json(reply));
}

// The service's answer to an upload it has stored: the placed world it made, by its id; ""
// for any other answer, which leaves the placement to be saved again.
std::string stored_placed_world_id(const nlohmann::json& reply) {
  if (!reply.is_object()) return "";
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_array() || result->empty()) return "";
  const nlohmann::json& first = result->front();
  const auto id = first.is_object() ? first.find("id") : first.end();
  if (!first.is_object() || id == first.end()) return "";
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number() && *id != 0) return id->dump();
  return "";
}

// The rotation rows of a column-major 4x4 matrix made orthonormal again (Gram-Schmidt, which
// the SDK's float matrix needs after a little drift). False for rows that are not finite or
// not a right-handed frame, which no rotation can be made from.
bool rotation_of(const float* m, TooN::SO3<float>& out) {
  TooN::Matrix<3, 3, float> r;
  for (int row = 0; row < 3; ++row) {
    r[row] = TooN::makeVector<float>(m[row], m[4 + row], m[8 + row]);
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(r[i / 3][i % 3])) return false;
  }
  // Gram-Schmidt keeps the sign of the determinant, and the result must be a rotation.
  if (!((r[0] ^ r[1]) * r[2] > 0)) return false;
  out = TooN::SO3<float>(r);
  return true;
}

}  // namespace

Tervala::Tervala(platform::ShellController* owner, const std::string& resource_path,
                 const std::string& documents_path, double screen_scale)
    : cache_(documents_path),
      task_runner_(this),
      screen_scale_(screen_scale),
      engine_(resource_path),
      resource_path_(resource_path),
      documents_path_(documents_path),
      temp_path_(documents_path + "/temp"),
      owner_(owner),
      core_commands_(std::make_unique<CoreCommandHandler>()),
      command_handler_(core_commands_.get()) {
  renderer_.set_point_cloud(&points_);
  renderer_.set_model_backdrop(&backdrop_);
  renderer_.set_engine(&engine_);
  last_frame_time_ = current_media_time();
  api_client_ =
      std::make_unique<APIClient>(&cache_, platform::shell_get_device_id(owner_),
                                  platform::shell_get_device_type(owner_), api_signing_key());
  platform::sound_load_pop();
  util::ensure_directory(temp_path_);
  clear_stale_screenshots();
  session_factory_ = TervalaSession::factory();
}

void Tervala::clear_stale_screenshots() {
  temp_lock_ = ::open((temp_path_ + "/.in-use").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (temp_lock_ < 0) return;
  // Exclusive only when no other app holds it: then no screenshot there can be anybody's.
  if (::flock(temp_lock_, LOCK_EX | LOCK_NB) == 0) {
    static const std::regex screenshot_name("screenshot[0-9]+(_with_content)?\\.jpg");
    std::error_code error;
    for (std::filesystem::directory_iterator it(temp_path_, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error) && !it->is_symlink(error) &&
          std::regex_match(it->path().filename().string(), screenshot_name)) {
        util::remove_file(it->path().string());
      }
    }
  }
  ::flock(temp_lock_, LOCK_SH);
}

Tervala::~Tervala() {
  session_.reset();
  task_runner_.release();
  sdk.release_point_cloud(point_cloud_record_);
  for (GLuint* name : {&ui2_texture_, &ui3_texture_}) {
    if (*name != 0) glDeleteTextures(1, name);
  }
  if (temp_lock_ >= 0) ::close(temp_lock_);
}

bool Tervala::is_initialized() const {
  return sdk.get_state() != 0;
}

int Tervala::init(int viewport_width, int viewport_height, int video_width, int video_height,
                  int video_format, const std::string& device_model) {
  sdk.create(viewport_width, viewport_height, video_width, video_height, video_format,
             device_model.c_str());
  context_ = sdk.get_context();
  ui2_texture_ = gl::load_png_texture("ui2.png", true);
  ui3_texture_ = gl::load_png_texture("ui3.png", true);
  renderer_.init(viewport_width, viewport_height, screen_scale_);
  backdrop_.init(resource_path_);
  engine_.load_texture(resource_path_);
  camera_feed_.init(context_);
  last_map_revision_ = sdk.get_map_revision();
  return last_map_revision_;
}

void Tervala::on_camera_frame(const void* pixels) {
  camera_feed_.upload(pixels, context_.video_width, context_.video_height);
}

void Tervala::clear_frame() {
  renderer_.clear();
}

void Tervala::draw_camera_feed() {
  camera_feed_.draw();
}

void Tervala::end_frame() {
  renderer_.end_frame();
}

void Tervala::on_device_motion(double, const std::array<double, 3>& gravity,
                               const std::array<double, 3>& user_acceleration,
                               const std::array<double, 3>& rotation_rate) {
  const auto f = [](double v) { return static_cast<float>(v); };
  sdk.on_device_motion_update(f(user_acceleration[0]), f(user_acceleration[1]),
                              f(user_acceleration[2]), f(rotation_rate[0]), f(rotation_rate[1]),
                              f(rotation_rate[2]), f(gravity[0]), f(gravity[1]), f(gravity[2]));
  gravity_ = gravity;
}

void Tervala::on_accelerometer(double x, double y, double z, double) {
  sdk.on_accelerometer_update(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void Tervala::update(const void* pixels, double timestamp) {
  if (paused_) return;
  if (task_runner_.is_ready()) task_runner_.release();

  const double now = current_media_time();
  const double dt = now - last_frame_time_;
  last_frame_time_ = now;

  if (sdk.get_map_progress() >= kFullMapProgress) sdk.disable_map_expansion();
  sdk.on_camera_frame(pixels, timestamp);
  // Held for the frame: a button or result inside the session's calls may replace it.
  if (const std::shared_ptr<SessionInterface> session = session_) session->update();

  const int revision = sdk.get_map_revision();
  if (revision != last_map_revision_ || revision == -1 || points_.size == 0) {
    refetch_point_cloud(revision);
  }
  render();
  if (const std::shared_ptr<SessionInterface> session = session_) session->render(dt, pixels);
}

void Tervala::refetch_point_cloud(int revision) {
  vexel_point_cloud* record = sdk.get_point_cloud();
  points_.size = record ? record->size : 0;
  points_.points = points_.size != 0 ? record->points : nullptr;
  sdk.release_point_cloud(point_cloud_record_);
  point_cloud_record_ = record;
  last_map_revision_ = revision;
}

void Tervala::render() {
  const vexel_matrix_4 projection = sdk.get_projection_matrix(kNearPlane, kFarPlane);
  const vexel_matrix_4 modelview = sdk.get_modelview_matrix();
  const float* m = modelview.m;
  // The SDK answers the identity while it does not track; a tracked pose almost never has
  // both of these exactly 1.
  pose_valid_ = false;
  if (m[0] != 1.0f || m[5] != 1.0f) {
    pose_valid_ = true;
    TooN::SO3<float> rotation;
    if (rotation_of(m, rotation)) {
      camera_pose_ = TooN::SE3<float>(rotation, TooN::makeVector<float>(m[12], m[13], m[14]));
    }
  }
  renderer_.set_matrices(projection.m, modelview.m);
}

void Tervala::pause() {
  paused_ = true;
  renderer_.stop();
}

void Tervala::resume() {
  paused_ = false;
  renderer_.start();
}

void Tervala::set_location(double latitude, double longitude, double, double) {
  api_client_->set_location(latitude, longitude);
}

template <typename Call>
bool Tervala::touch(Call&& call) {
  // Held for the call: the view may end the session (a button that leaves viewing).
  const std::shared_ptr<SessionInterface> session = session_;
  if (!session) return false;
  QbView* view = session->touch_view();
  return view != nullptr && call(*view);
}

bool Tervala::on_touch_began(double x, double y) {
  return touch(
      [&](QbView& view) { return view.touch_began(static_cast<float>(x), static_cast<float>(y)); });
}

bool Tervala::on_touch_moved(double x, double y) {
  return touch(
      [&](QbView& view) { return view.touch_moved(static_cast<float>(x), static_cast<float>(y)); });
}

bool Tervala::on_touch_ended(double x, double y) {
  return touch(
      [&](QbView& view) { return view.touch_ended(static_cast<float>(x), static_cast<float>(y)); });
}

bool Tervala::on_touch_cancelled(double x, double y) {
  return on_touch_ended(x, y);
}

void Tervala::on_pan_gesture(double x, double y, double translation_x, double translation_y,
                             bool ended) {
  const auto f = [](double v) { return static_cast<float>(v); };
  engine_.on_pan_gesture(f(x), f(y), f(translation_x), f(translation_y), vertical_slider_drag_,
                         ended);
  if (ended) vertical_slider_drag_ = false;
  if (session_) session_->on_pan_gesture(f(x), f(y), f(translation_x), f(translation_y), ended);
}

void Tervala::on_pinch_gesture(double scale, bool ended) {
  engine_.on_pinch_gesture(static_cast<float>(scale), ended);
  if (session_) session_->on_pinch_gesture(static_cast<float>(scale), ended);
}

void Tervala::on_rotation_gesture(double radians, bool ended) {
  engine_.on_rotation_gesture(static_cast<float>(radians), ended);
  if (session_) session_->on_rotation_gesture(static_cast<float>(radians), ended);
}

void Tervala::set_gestures_enabled(bool enabled) {
  if (enabled == gestures_enabled_) return;
  gestures_enabled_ = enabled;
  platform::shell_set_gestures_enabled(owner_, enabled);
}

void Tervala::on_back_button() {
  if (!holds_creation()) {
    show_web_ui("");
  } else if (const std::shared_ptr<SessionInterface> session = session_) {
    session->on_back();
  }
}

void Tervala::on_cancel_button() {
  if (!holds_creation()) {
    show_web_ui("");
  } else if (const std::shared_ptr<SessionInterface> session = session_) {
    session->on_cancel();
  }
}

bool Tervala::holds_creation() const {
  return session_ && session_->holds_creation();
}

void Tervala::on_web_ui_hidden() {
  // The page was put away on purpose: the saved form is left, and the page shown next starts
  // afresh.
  saved_form_.reset();
  // The camera without a creation: only a way back to the page.
  if (!holds_creation()) update_title_bar("", true, false, false, "");
}

void Tervala::end_session() {
  const bool shown = holds_creation();
  session_.reset();
  // The camera showed the creation: the page comes back, as when the user leaves it.
  if (shown) show_web_ui(page_calls::world_view_done());
}

void Tervala::on_done_button() {
  if (const std::shared_ptr<SessionInterface> session = session_) session->on_done();
}

void Tervala::on_right_button(const std::string& title) {
  if (const std::shared_ptr<SessionInterface> session = session_) session->on_right_button(title);
}

void Tervala::place_creation_here() {
  if (const std::shared_ptr<SessionInterface> session = session_) session->place_where_you_are();
}

void Tervala::retry_task() {
  if (task_runner_.task() && !task_runner_.is_ready()) {
    task_runner_.retry();
    return;
  }
  // The download finished, but what it brought could not be loaded (and has left the cache).
  const std::shared_ptr<SessionInterface> session = session_;
  if (!session || !session->load_failed() || !reopen_) return;
  // A copy: the download it starts replaces reopen_ while this one runs.
  const std::function<void()> reopen = reopen_;
  reopen();
}

void Tervala::cancel_task() {
  const bool upload = holds_unanswered_upload();
  if (upload && awaits_reply_to_whole_upload()) {
    // Stopping the request now would not take the placement back from the service, only hide
    // whether it was stored: the wait ends, the request goes on without a panel.
    keep_listening(unanswered_upload_.lock());
  } else {
    task_runner_.cancel();
  }
  if (upload) tell_page_upload_given_up();
  // The download is done and its creation still being read under the panel: Cancel gives up
  // the creation too, so the user stays on the page instead of being taken to it after all.
  // The session goes first: its reader's last panel updates come before the panel's removal.
  if (session_ && session_->loading()) {
    drop_session();
    hide_progress();
  }
}

void Tervala::hide_progress() {
  platform::shell_show_progress(owner_, false, "", -2.0);
}

void Tervala::dismiss_failure() {
  hide_progress();
  if (holds_unanswered_upload()) tell_page_upload_given_up();
}

bool Tervala::holds_unanswered_upload() const {
  const std::shared_ptr<Task> upload = unanswered_upload_.lock();
  return upload && upload == task_runner_.task();
}

bool Tervala::awaits_reply_to_whole_upload() const {
  const std::shared_ptr<UploadPlacedWorldTask> upload = unanswered_upload_.lock();
  return upload && !upload->done && upload->run_unanswered();
}

void Tervala::keep_listening(const std::shared_ptr<UploadPlacedWorldTask>& upload) {
  late_upload_ = upload;
  task_runner_.release();
  if (late_upload_) late_upload_->observer = &late_observer_;
  hide_progress();
}

void Tervala::late_upload_failed(Task* task) {
  const std::shared_ptr<UploadPlacedWorldTask>& thrown_away = thrown_away_upload_;
  if (!thrown_away || thrown_away.get() != task) {
    // The late answer of an upload given up: the placement it was for may still be pending.
    // A refusal settles what was "not known" when it was given up: the page's line and the
    // questions then say it was not stored, and the placement can be saved again.
    if (late_upload_ && late_upload_.get() == task && late_upload_->refused()) {
      const std::string& key = late_upload_->params.upload_key;
      if (!key.empty() && key == maybe_stored_key_) maybe_stored_key_.clear();
      if (placement_pending_ && key == placement_upload_key_) {
        tell_placement_outcome(placed_world_saved({{"error", kRefused}}));
      }
    }
    placement_answered();
    return;
  }
  // A run listened to late has sent the whole form: it ends refused, or with no answer read.
  const nlohmann::json reply = thrown_away->may_be_stored()
                                   ? nlohmann::json{{"unknown", kSentWithoutAnswer}}
                                   : nlohmann::json{{"error", kRefused}};
  tell_thrown_away_outcome(page_json(reply));
}

void Tervala::tell_thrown_away_outcome(const std::string& data) {
  thrown_away_outcome_ = page_calls::app_event("thrown_away_placement_saved", data);
  run_thrown_away_outcome();
}

void Tervala::run_thrown_away_outcome() {
  // Kept until the page says the user has read it: a page whose process ends first, or that is
  // not there now, leaves it for the next one loaded.
  if (!thrown_away_outcome_.empty()) execute_javascript(thrown_away_outcome_);
}

void Tervala::thrown_away_outcome_read() {
  thrown_away_outcome_.clear();
}

void Tervala::tell_page_upload_given_up() {
  const std::shared_ptr<UploadPlacedWorldTask> upload = unanswered_upload_.lock();
  unanswered_upload_.reset();
  const std::string key = upload ? upload->params.upload_key : std::string();
  const bool maybe_stored =
      upload && (upload->may_be_stored() || (!key.empty() && key == maybe_stored_key_));
  nlohmann::json reply;
  if (maybe_stored) {
    // Said until a reply or the service's list shows the truth; never "not saved". Sent whole
    // is all the app knows: a service stopped or cut off may never have read it.
    maybe_stored_key_ = key;
    reply = {{"unknown", kSentWithoutAnswer}};
  } else if (upload && upload->refused()) {
    reply = {{"error", kRefused}};
  } else {
    reply = {{"error", "The upload did not complete."}};
  }
  tell_placement_outcome(placed_world_saved(reply));
}

void Tervala::tell_placement_outcome(const std::string& script) {
  // The page may hold it behind its question, or lose it with its process: a page loaded
  // again under the form gets it again.
  if (placement_pending_) placement_outcome_ = script;
  execute_javascript(script);
}

void Tervala::leave_saved_form() {
  saved_form_.reset();
}

bool Tervala::handle_uri_command(const URICommand& command) {
  return command_handler_ && command_handler_->handle_uri_command(*this, command);
}

void Tervala::handle_ui_command(const std::string& command, const std::string& argument) {
  if (command_handler_) command_handler_->handle_ui_command(*this, command, argument);
}

std::string Tervala::api_signature_key() const {
  return api_signing_key();
}

std::string Tervala::device_type() const {
  return platform::shell_get_device_type(owner_);
}

std::string Tervala::device_id() const {
  return platform::shell_get_device_id(owner_);
}

void Tervala::show_progress(const std::string& text, double value) {
  platform::shell_show_progress(owner_, true, text, value);
}

void Tervala::show_alert(const std::string& title, const std::string& message) {
  platform::shell_show_alert(owner_, title, message);
}

void Tervala::set_title(const std::string& text) {
  platform::shell_set_title(owner_, text);
}

void Tervala::update_title_bar(const std::string& title, bool has_back, bool has_cancel,
                               bool has_done, const std::string& right_item_title) {
  platform::shell_update_title_bar(owner_, title, has_back, has_cancel, has_done, right_item_title);
}

void Tervala::execute_javascript(const std::string& script,
                                 std::function<void(const std::string&)> on_result) {
  platform::shell_execute_javascript(owner_, script, std::move(on_result));
}

void Tervala::show_web_ui(const std::string& script) {
  platform::shell_show_web_ui(owner_, script);
}

void Tervala::hide_web_ui() {
  platform::shell_hide_ui(owner_);
}

void Tervala::show_still_looking_alert() {
  platform::shell_show_still_looking_prompt(owner_);
}

void Tervala::dismiss_still_looking_alert() {
  platform::shell_dismiss_still_looking_prompt(owner_);
}

void Tervala::share(const std::string& uri, const std::string& screenshot_path,
                    const std::string& text) {
  std::string shared = uri;
  if (shared.empty() && last_link_) {
    URICommand shown = *last_link_;
    shown.action = "view";
    shared = shown.path();
  }
  platform::shell_share(owner_, shared, screenshot_path, text);
}

void Tervala::upload_placed_world(const std::string& title, const std::string& description,
                                  const std::string& transform, const std::string& map_path,
                                  const std::string& world_id, const std::string& screenshots,
                                  const std::string& image_id, const std::string& inset_mode,
                                  const std::string& upload_key) {
  nlohmann::json refused = nlohmann::json::array();
  for (const std::string& path : util::split(screenshots, "|")) {
    if (!path.empty() && !is_session_screenshot(path)) refused.push_back(path);
  }
  if (!refused.empty()) {
    // The page names the files; only the app's own pictures may leave the machine.
    const std::string list = page_json(refused);
    std::cerr << "Upload refused: not screenshots the app took: " << list << std::endl;
    hide_progress();
    const nlohmann::json reply = {{"error", "Only the screenshots the app took can be uploaded."},
                                  {"refused_screenshots", refused}};
    tell_placement_outcome(placed_world_saved(reply));
    return;
  }
  std::shared_ptr<UploadPlacedWorldTask> task =
      api_client_->upload_placed_world(title, description, transform, map_path, world_id,
                                       screenshots, image_id, inset_mode, upload_key);
  const page_calls::PlacementDraft sent{title, description, true};
  task->on_result = [this, upload_key, sent, self = task.get()](const std::string& reply) {
    if (upload_key == maybe_stored_key_) maybe_stored_key_.clear();
    if (thrown_away_upload_.get() == self) {
      // The user threw this placement away while the service had it whole: the page hears
      // what became of it, and no placement pending now is taken for it.
      nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
      if (value.is_discarded()) value = reply;
      tell_thrown_away_outcome(page_json(value));
      return;
    }
    on_placed_world_uploaded(reply, &sent);
  };
  // This upload answers for the one given up before.
  late_upload_.reset();
  if (placement_pending_) placement_upload_key_ = upload_key;
  unanswered_upload_ = task;
  start_task(std::move(task));
}

void Tervala::offer_screenshots(const std::vector<std::string>& paths) {
  offered_screenshots_.insert(paths.begin(), paths.end());
}

bool Tervala::is_session_screenshot(const std::string& path) const {
  if (offered_screenshots_.count(path) == 0) return false;
  // Still the grabber's file where it wrote it: no link, nothing put in its place elsewhere.
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return false;
  const std::filesystem::path folder = std::filesystem::canonical(temp_path_, error);
  if (error) return false;
  return std::filesystem::canonical(file.parent_path(), error) == folder && !error;
}

void Tervala::hold_placement(const std::string& world_id,
                             const std::vector<std::string>& screenshots) {
  // A placement still held when another is placed keeps its pictures listed with the new
  // one's, so that none is left behind on disk.
  placement_screenshots_.insert(placement_screenshots_.end(), screenshots.begin(),
                                screenshots.end());
  placement_pending_ = true;
  placement_world_id_ = world_id;
  placement_named_ = screenshots;
  placement_title_.clear();
  placement_description_.clear();
  placement_upload_key_.clear();
  stored_placement_id_.clear();
  placement_outcome_.clear();
  saved_form_.reset();
  placement_event_queued_ = true;
}

void Tervala::on_page_loaded() {
  run_thrown_away_outcome();
  if (saved_form_) {
    // Its pictures left the disk once stored: the form comes back with its text and the answer.
    execute_javascript(page_calls::world_placed(saved_form_->world_id, {}, &saved_form_->text) +
                       saved_form_->outcome);
    return;
  }
  if (!placement_pending_) return;
  if (placement_event_queued_) {
    placement_event_queued_ = false;
    return;
  }
  const page_calls::PlacementDraft draft{placement_title_, placement_description_,
                                         placement_may_be_stored()};
  execute_javascript(page_calls::world_placed(placement_world_id_, placement_named_, &draft) +
                     placement_outcome_);
}

void Tervala::read_placement_draft() {
  if (!placement_pending_) return;
  const std::weak_ptr<bool> alive = alive_;
  execute_javascript(page_calls::placement_draft_read(), [this, alive](const std::string& text) {
    if (alive.expired() || !placement_pending_) return;
    // A page that went meanwhile answers nothing: what was kept stays.
    const nlohmann::json draft = nlohmann::json::parse(text, nullptr, false);
    if (!draft.is_object()) return;
    const auto title = draft.find("title");
    const auto description = draft.find("description");
    if (title == draft.end() || !title->is_string() || description == draft.end() ||
        !description->is_string()) {
      return;
    }
    placement_title_ = title->get<std::string>();
    placement_description_ = description->get<std::string>();
  });
}

bool Tervala::placement_may_be_stored() const {
  if (!placement_pending_) return false;
  const std::shared_ptr<UploadPlacedWorldTask> upload = unanswered_upload_.lock();
  if (upload && (!upload->done || upload->may_be_stored())) return true;
  if (late_upload_ && !late_upload_->done) return true;
  return !maybe_stored_key_.empty() && maybe_stored_key_ == placement_upload_key_;
}

bool Tervala::placement_answer_awaited() const {
  if (!placement_pending_) return false;
  const std::shared_ptr<UploadPlacedWorldTask> upload = unanswered_upload_.lock();
  return (upload && !upload->done) || (late_upload_ && !late_upload_->done);
}

void Tervala::discard_placement() {
  if (!placement_pending_) return;
  // An earlier upload of it, given up, may have been stored.
  bool stored_maybe = !placement_upload_key_.empty() && maybe_stored_key_ == placement_upload_key_;
  if (stored_maybe) maybe_stored_key_.clear();
  const std::shared_ptr<UploadPlacedWorldTask> upload = unanswered_upload_.lock();
  if (upload && holds_unanswered_upload() && !upload->done) {
    if (upload->run_unanswered()) {
      keep_listening(upload);
    } else {
      // Stopped before the service had all of it: this run stores nothing.
      task_runner_.cancel();
    }
  }
  if (upload) stored_maybe = stored_maybe || upload->may_be_stored();
  unanswered_upload_.reset();
  const bool awaited = late_upload_ && !late_upload_->done;
  if (awaited) thrown_away_upload_ = std::move(late_upload_);
  late_upload_.reset();
  stored_maybe = stored_maybe || awaited;
  forget_placement();
  const nlohmann::json data = {{"stored", stored_maybe ? "maybe" : "no"},
                               {"answer_awaited", awaited}};
  execute_javascript(page_calls::app_event("placement_discarded", page_json(data)));
  placement_answered();
}

void Tervala::forget_placement() {
  for (const std::string& path : placement_screenshots_) {
    // Only the grabber's own file where it wrote it, never whatever was put in its place.
    if (is_session_screenshot(path)) util::remove_file(path);
    offered_screenshots_.erase(path);
  }
  placement_screenshots_.clear();
  placement_pending_ = false;
  placement_title_.clear();
  placement_description_.clear();
  placement_upload_key_.clear();
  placement_outcome_.clear();
}

int Tervala::device_orientation() const {
  const double gx = gravity_[0], gy = gravity_[1];
  if (std::fabs(gy) > std::fabs(gx)) return gy < 0 ? 2 : 3;
  return gx < 0 ? 0 : 1;
}

void Tervala::download_placed_world(const std::string& placed_id) {
  reopen_ = [this, placed_id] { download_placed_world(placed_id); };
  std::shared_ptr<DownloadPlacedWorldTask> task = api_client_->download_placed_world(placed_id);
  task->on_result = [this](const DownloadPlacedWorldTaskResult& r) {
    on_placed_world_downloaded(r);
  };
  start_task(std::move(task));
}

void Tervala::download_world_using_slam(const std::string& world_id) {
  reopen_ = [this, world_id] { download_world_using_slam(world_id); };
  std::shared_ptr<DownloadWorldUsingSlamTask> task =
      api_client_->download_world_using_slam(world_id);
  task->on_result = [this](const DownloadWorldUsingSlamTaskResult& r) {
    on_world_using_slam_downloaded(r);
  };
  start_task(std::move(task));
}

void Tervala::download_world_using_image(const std::string& world_id,
                                         const std::string& image_url) {
  reopen_ = [this, world_id, image_url] { download_world_using_image(world_id, image_url); };
  std::shared_ptr<DownloadWorldUsingImageTask> task =
      api_client_->download_world_using_image(world_id, image_url);
  task->on_result = [this](const DownloadWorldUsingImageTaskResult& r) {
    on_world_using_image_downloaded(r);
  };
  start_task(std::move(task));
}

void Tervala::start_task(std::shared_ptr<Task> task) {
  task_runner_.start(std::move(task));
}

void Tervala::on_world_using_image_downloaded(const DownloadWorldUsingImageTaskResult& r) {
  show_world_on_image(r.image_path, r.image_url, r.world_id, r.world_path, r.ymin, r.ymax);
}

void Tervala::on_world_using_slam_downloaded(const DownloadWorldUsingSlamTaskResult& r) {
  show_world_on_map(r.world_id, r.world_path, r.ymin, r.ymax);
}

void Tervala::on_placed_world_downloaded(const DownloadPlacedWorldTaskResult& r) {
  const gl::GLTexture texture =
      r.texture.empty() ? gl::GLTexture() : gl::GLTexture::from_png_data(r.texture, false);
  if (r.background == "box") {
    backdrop_.set_background(1);
    backdrop_.set_box_texture(texture);
  } else {
    backdrop_.set_background(0);
    backdrop_.set_sky_texture(texture);
  }
  backdrop_.set_box_scale(r.box_scale[0], r.box_scale[1], r.box_scale[2]);
  backdrop_.set_sky_scale(static_cast<float>(r.sky_scale));
  backdrop_.set_render_frame(r.render_frame);
  backdrop_.set_frame_depth(static_cast<float>(r.frame_depth));
  show_placed_world(r);
}

void Tervala::on_placed_world_uploaded(const std::string& reply,
                                       const page_calls::PlacementDraft* sent) {
  unanswered_upload_.reset();
  // The reply goes into a script the page runs: only as a JSON value written afresh (non-ASCII
  // escaped), so a reply can carry data to the page but never code, and is never cut short.
  nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
  if (value.is_discarded()) {
    // Not lost: the page gets the text as a string, which no saved placement answers with.
    std::cerr << "Invalid JSON response in Tervala::on_placed_world_uploaded." << std::endl;
    value = reply;
  }
  const std::string script = placed_world_saved(value);
  const std::string stored_id = stored_placed_world_id(value);
  if (!stored_id.empty()) {
    // The page shows the form saved, with the placed world's id, until the user leaves it
    // ("placement_form_left"); a page loaded again meanwhile shows it so too.
    if (placement_pending_) {
      const page_calls::PlacementDraft text =
          sent ? *sent : page_calls::PlacementDraft{placement_title_, placement_description_, true};
      saved_form_ = SavedForm{placement_world_id_, text, script};
    }
    forget_placement();
    stored_placement_id_ = stored_id;
  }
  tell_placement_outcome(script);
  placement_answered();
}

void Tervala::task_failed() {
  placement_answered();
}

void Tervala::placement_answered() {
  if (on_placement_answered) on_placement_answered();
}

void Tervala::show_world_on_image(const std::string& image_descriptor_path,
                                  const std::string& image_url, const std::string& world_id,
                                  const std::string& world_path, int ymin, int ymax) {
  // A new placement starts from the default hole, not from the last placed world's sky or
  // picture.
  backdrop_.reset();
  if (const std::shared_ptr<SessionInterface> session = new_session()) {
    session->show_world_on_image(image_descriptor_path, image_url, world_id, world_path, ymin,
                                 ymax);
  }
}

void Tervala::show_world_on_map(const std::string& world_id, const std::string& world_path,
                                int ymin, int ymax) {
  if (const std::shared_ptr<SessionInterface> session = new_session()) {
    session->show_world_on_map(world_id, world_path, ymin, ymax);
  }
}

void Tervala::show_placed_world(const DownloadPlacedWorldTaskResult& r) {
  if (const std::shared_ptr<SessionInterface> session = new_session()) {
    session->set_inset_mode(r.has_inset);
    session->show_placed_world(r.placed_id, r.world_id, r.world_path, r.map_path, r.image_path,
                               r.transform, r.ymin, r.ymax);
  }
}

std::shared_ptr<SessionInterface> Tervala::new_session() {
  // The old session ends before the new one starts: both would share the engine's world.
  session_.reset();
  if (!session_factory_) {
    std::cerr << "No session to open the creation in." << std::endl;
    return nullptr;
  }
  session_ = session_factory_(*this);
  return session_;
}
