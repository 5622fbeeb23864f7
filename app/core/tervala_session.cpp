#include "app/core/tervala_session.h"

#include <TooN/TooN.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/core/api_client.h"
#include "app/core/page_calls.h"
#include "app/core/service_protocol.h"
#include "app/core/tervala.h"
#include "app/render/blockterra_world.h"
#include "app/render/image_writer.h"
#include "app/render/initialization_view.h"
#include "app/render/map_builder_view.h"
#include "app/render/point_sprites.h"
#include "app/render/renderer.h"
#include "app/render/screenshot_view.h"
#include "app/render/tervala_engine.h"
#include "app/render/tervala_ui_view.h"
#include "app/render/tracking_overlays.h"
#include "app/render/world_placement_view.h"
#include "app/render/world_viewer_view.h"
#include "platform/analytics.h"
#include "platform/shell_bridge.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"

using State = TervalaSession::State;

namespace {

constexpr double kFadeSeconds = 0.3;
constexpr const char* kParsingText = "Parsing creation...";
// One SDK unit is 1600 world units at scale 1.
constexpr double kWorldUnitsPerSdkUnit = 1600.0;
constexpr float kMinWorldScale = 0.1f, kMaxWorldScale = 2.0f;
constexpr float kNoBound = -1.0e35f;

const TervalaSession::StateUi kStateUi[] = {
    {"Place Creation", false, true, false, "", "Idle"},
    {"", false, false, false, "", ""},
    {"Place Creation", false, true, false, "", "Create Map"},
    {"Improve Map", false, true, true, "", "Improve Map"},
    {"Place Creation", true, false, false, "Save", "Place Creation"},
    {"Take Screenshots", true, false, false, "", "Take Screenshots"},
    {"Take Screenshots", true, false, true, "", "Take Screenshots, 1"},
    {"View Creation", false, false, true, "", "View Creation"},
};

bool tracked(int sdk_state) {
  return sdk_state == 4 || sdk_state == 7;
}

}  // namespace

const TervalaSession::StateUi& TervalaSession::state_ui(State state) {
  return kStateUi[static_cast<int>(state)];
}

TervalaSession::TervalaSession(Tervala* app, TervalaEngine* engine, APIClient* api_client,
                               Renderer* renderer, const std::string& temp_path, VexelCalls sdk)
    : sdk_(std::move(sdk)),
      timeout_seconds_(vision::global_config.get_int(kTimeoutKey, kDefaultTimeoutSeconds)),
      tervala_(app),
      engine_(engine),
      api_client_(api_client),
      renderer_(renderer),
      screenshot_grabber_(temp_path) {
  create_overlay_views();
}

TervalaSession::~TervalaSession() {
  exit_viewing();
  platform::timer_wrapper_destroy(load_timer_);
  stop_loader();
}

std::function<std::shared_ptr<SessionInterface>(Tervala&)> TervalaSession::factory() {
  return [](Tervala& app) {
    return std::make_shared<TervalaSession>(&app, &app.engine(), &app.api_client(), &app.renderer(),
                                            app.temp_path(), app.sdk);
  };
}

void TervalaSession::create_overlay_views() {
  // Both lay themselves out on the application object's viewport.
  overlay_width_ = tervala_->viewport_width();
  overlay_height_ = tervala_->viewport_height();
  tracker_warning_view_ = std::make_unique<TrackerWarningView>(tervala_);
  relocalization_view_ = std::make_unique<RelocalizationView>(tervala_);
}

void TervalaSession::fit_overlays_to_viewport() {
  if (tervala_->viewport_width() != overlay_width_ ||
      tervala_->viewport_height() != overlay_height_) {
    create_overlay_views();
  }
}

// --- Modes -------------------------------------------------------------------------------------

void TervalaSession::set_state(State state) {
  if (state == state_) return;
  if (state == State::view_creation) platform::analytics_timing_start("Find placed world time");
  if (state == State::create_map) platform::analytics_timing_start("Initialization time");
  if (view_) view_->on_state_changed(static_cast<int>(state), static_cast<int>(state_));
  state_ = state;
  // The title bar follows at once, not a camera frame later: the panel that covered the change
  // may go in this same turn, and the page's title would show over the new screen till then.
  // A session being left never does: the page, with its own title, comes next.
  if (!left_) show_state_title_bar();
}

void TervalaSession::set_view(std::shared_ptr<TervalaUIView> view) {
  if (view_) {
    old_view_ = view_;
    old_view_->fade_out(kFadeSeconds);
  }
  view_ = std::move(view);
  if (!view_) return;
  if (tracked(sdk_.get_state())) {
    view_->on_tracking_found();
  } else {
    view_->on_tracking_lost();
  }
  view_->fade_in(kFadeSeconds);
}

void TervalaSession::drop_view() {
  if (!view_) return;
  old_view_ = std::move(view_);
  old_view_->fade_out(kFadeSeconds);
}

std::shared_ptr<TervalaUIView> TervalaSession::make_screen() {
  switch (state_) {
    case State::idle:
    case State::create_map:
      return std::make_shared<InitializationView>(tervala_, this, sdk_);
    case State::improve_map:
      return std::make_shared<MapBuilderView>(tervala_, this, sdk_);
    case State::place_creation:
      return std::make_shared<WorldPlacementView>(tervala_, this, placement_kind_ == 1,
                                                  sdk_.is_main_plane_horizontal());
    case State::take_screenshots:
    case State::screenshots_taken:
      return std::make_shared<ScreenshotView>(tervala_, this, 1);
    case State::view_creation:
      return std::make_shared<WorldViewerView>(tervala_, this);
    case State::loading_creation:
      break;
  }
  return nullptr;
}

void TervalaSession::update() {
  fit_overlays_to_viewport();
  if (left_ || state_ == State::loading_creation) return;
  const int s = sdk_.get_state();
  if (s == 4) {
    if (last_tracker_status_ == 3 && state_ == State::create_map) {
      if (state_after_map_init_ == State::place_creation) {
        place_creation();
      } else {
        set_state(state_after_map_init_);
      }
    } else if (state_ == State::view_creation && !searched_placed_world_id_.empty()) {
      platform::analytics_track_event("Slam", "show_placed_world found", searched_placed_world_id_,
                                      nullptr);
      api_client_->log_placed_world(searched_placed_world_id_, APIClient::kFoundPlace);
      searched_placed_world_id_.clear();
    }
  }
  if (tracked(s) && state_ == State::view_creation) end_search();
  if (timeout_active_ && current_media_time() - timeout_start_ > timeout_seconds_) {
    timeout_active_ = false;
    still_looking_shown_ = true;
    tervala_->show_still_looking_alert();
  }
  const bool gestures = tervala_->gestures_enabled();
  if ((state_ == State::take_screenshots || state_ == State::screenshots_taken ||
       state_ == State::view_creation) &&
      gestures) {
    tervala_->set_gestures_enabled(false);
  } else if (state_ == State::place_creation && !gestures) {
    tervala_->set_gestures_enabled(true);
  }
  apply_state_ui();
  update_view(s);
  last_tracker_status_ = s;
}

void TervalaSession::apply_state_ui() {
  if (state_ == State::loading_creation) return;
  platform::analytics_track_view(state_ui(state_).screen_name);
  show_state_title_bar();
}

void TervalaSession::show_state_title_bar() {
  if (state_ == State::loading_creation) return;
  const StateUi& ui = state_ui(state_);
  tervala_->update_title_bar(ui.title, ui.back, ui.cancel, ui.done, ui.right_item);
}

void TervalaSession::update_view(int s) {
  tracker_warning_view_->set_coverage_gaps(sdk_.get_coverage_gaps());
  draw_ui_ = false;
  if (s != 6 && s != 7) {
    if (s == 4 && last_tracker_status_ == 3) {
      platform::analytics_timing_end("Slam", "Initialization time", "");
    }
    if (state_ == State::idle || state_ == State::create_map) {
      if (!view_ || view_->name() != "initialization") set_view(make_screen());
      draw_ui_ = true;
    }
  }
  if (view_) {
    if (tracked(s) && s != last_tracker_status_) {
      if (state_ == State::view_creation) {
        platform::analytics_timing_end("Slam", "Find placed world time", "");
      }
      view_->on_tracking_found();
    } else if (tracked(last_tracker_status_) && s != last_tracker_status_) {
      view_->on_tracking_lost();
    }
  }
  const int state = static_cast<int>(state_);
  if (state >= 3 && state <= 7) {
    static const char* const kScreenNames[] = {"map_builder", "world_placement", "screenshot_view",
                                               "screenshot_view", "world_viewer_view"};
    if (!view_ || view_->name() != kScreenNames[state - 3]) set_view(make_screen());
    if (view_) tracker_warning_view_->set_height(view_->height());
    draw_ui_ = true;
  } else {
    tracker_warning_view_->set_height(tervala_->viewport_height() - 44);
  }
  if (old_view_ && !old_view_->is_visible()) old_view_.reset();
}

void TervalaSession::render(double dt_seconds, const void* pixels) {
  // Nothing of a creation that was left: no backdrop, no points, no screen over the camera.
  if (left_) return;
  renderer_->render_logo = false;
  const int orientation = tervala_->device_orientation();
  // Known before anything is drawn: the matrices and the SDK's state are this frame's.
  screenshot_grabber_.begin_frame(renderer_->draws_world());
  // Without a camera image (a frame the shell could not read) there is nothing to capture.
  if (pixels != nullptr) {
    screenshot_grabber_.capture_camera_frame(static_cast<const unsigned char*>(pixels),
                                             tervala_->context().video_width,
                                             tervala_->context().video_height, orientation);
  }
  if (engine_->world() && world_loaded_ && first_world_frame_) {
    engine_->render_world_unit();
    first_world_frame_ = false;
  }
  const int s = sdk_.get_state();
  renderer_->render_backdrop = inset_mode_;
  renderer_->render_points =
      (state_ == State::create_map || state_ == State::improve_map) && (s == 3 || s == 4);
  renderer_->render_axes = renderer_->render_points && tervala_->pose_valid();
  renderer_->render();
  screenshot_grabber_.capture_gl_frame(*renderer_, orientation);
  draw_ui(dt_seconds);
  if (state_ == State::take_screenshots && !screenshot_grabber_.taken_screenshots().empty()) {
    // Direct: the screenshot screen stays, and no timing starts.
    state_ = State::screenshots_taken;
  }
}

void TervalaSession::draw_ui(double dt_seconds) {
  fit_overlays_to_viewport();
  renderer_->begin_ui();
  if (old_view_) old_view_->update(dt_seconds);
  const int s = sdk_.get_state();
  if (s == 4) tracker_warning_view_->update(dt_seconds);
  if (s == 5 || s == 6) relocalization_view_->update(dt_seconds);
  if (draw_ui_ && view_) view_->update(dt_seconds);
  renderer_->end_ui();
}

void TervalaSession::end_search() {
  timeout_active_ = false;
  // The prompt asks about this search: left up, its "Place creation" would throw away the
  // placement just found, or reach whatever session comes next.
  if (still_looking_shown_) {
    still_looking_shown_ = false;
    tervala_->dismiss_still_looking_alert();
  }
}

void TervalaSession::exit_viewing() {
  left_ = true;
  end_search();
  set_state(State::idle);
  sdk_.remove_image_target(kImageTargetId);
  sdk_.reset();
  engine_->hide_world();
  engine_->clear_world();
  world_loaded_ = false;
  drop_view();
}

void TervalaSession::place_creation() {
  tervala_->set_title("Place Creation");
  set_state(State::place_creation);
  if (sdk_.get_map_progress() >= Tervala::kFullMapProgress) sdk_.disable_map_expansion();
  reset_world_transform();
  engine_->show_world(true);
}

void TervalaSession::place_where_you_are() {
  // Only the answer to this session's prompt while it is up: an answer that comes after the
  // prompt was answered or taken down (the placed world found, the session ended) changes
  // nothing.
  if (left_ || !still_looking_shown_) return;
  timeout_active_ = false;
  still_looking_shown_ = false;
  sdk_.remove_image_target(kImageTargetId);
  sdk_.reset();
  drop_view();
  placement_kind_ = 0;
  reset_world_transform();
  sdk_.reset();
  set_state(State::idle);
  state_after_map_init_ = State::place_creation;
}

void TervalaSession::start_mapping() {
  set_state(State::create_map);
  sdk_.start_initialization();
}

// --- Buttons and input -------------------------------------------------------------------------

void TervalaSession::leave_to_page() {
  exit_viewing();
  tervala_->show_web_ui(page_calls::world_view_done());
}

void TervalaSession::on_back() {
  if (left_) return;
  switch (state_) {
    case State::take_screenshots:
    case State::screenshots_taken:
      screenshot_grabber_.discard_screenshots();
      set_state(State::place_creation);
      break;
    case State::idle:
    case State::place_creation:
      leave_to_page();
      break;
    default:
      break;
  }
}

void TervalaSession::on_cancel() {
  if (left_) return;
  switch (state_) {
    case State::idle:
    case State::create_map:
    case State::improve_map:
    case State::place_creation:
      leave_to_page();
      break;
    default:
      break;
  }
}

void TervalaSession::on_done() {
  if (left_) return;
  switch (state_) {
    case State::improve_map:
      engine_->show_world(false);
      set_state(State::take_screenshots);
      break;
    case State::place_creation:
      on_right_button("");
      break;
    case State::screenshots_taken:
      if (!screenshot_grabber_.taken_screenshots().empty()) send_world_placed(world_id_);
      break;
    case State::view_creation:
      platform::analytics_track_event("Slam", "show_placed_world done", searched_placed_world_id_,
                                      nullptr);
      leave_to_page();
      break;
    default:
      break;
  }
}

void TervalaSession::on_right_button(const std::string&) {
  if (left_ || state_ != State::place_creation) return;
  if (placement_kind_ == 1) {
    engine_->show_world(false);
    set_state(State::take_screenshots);
  } else if (placement_kind_ == 0) {
    engine_->hide_world();
    set_state(State::improve_map);
  }
}

QbView* TervalaSession::touch_view() {
  return left_ ? nullptr : view_.get();
}

void TervalaSession::on_pan_gesture(float x, float y, float translation_x, float translation_y,
                                    bool ended) {
  if (view_) view_->on_pan(x, y, translation_x, translation_y, ended);
}

void TervalaSession::on_pinch_gesture(float scale, bool ended) {
  if (view_) view_->on_pinch(scale, ended);
}

void TervalaSession::on_rotation_gesture(float radians, bool ended) {
  if (view_) view_->on_rotation(radians, ended);
}

// --- Loading a creation ------------------------------------------------------------------------

void TervalaSession::load_creation(const std::string& path, int ymin, int ymax,
                                   Completion completion) {
  stop_loader();
  engine_->clear_world();
  world_loaded_ = false;
  load_failed_ = false;
  left_ = false;
  tervala_->show_progress(kParsingText, 0.0);
  creation_path_ = path;
  set_state(State::loading_creation);
  std::shared_future<bool> result;
  try {
    loader_ =
        engine_->load_world(path, static_cast<std::uint8_t>(ymin), static_cast<std::uint8_t>(ymax));
  } catch (const std::exception&) {
    // A missing or unreadable world file fails like a load that fails on the worker, in the
    // poll: a download that opened it reports its own end (hiding the panel) after this.
    std::promise<bool> failed;
    failed.set_exception(std::current_exception());
    result = failed.get_future().share();
  }
  if (loader_) {
    // From the worker thread; the bridge posts it to the main run loop. The owner, not the
    // session, is captured: the session may go while the worker still reports.
    platform::ShellController* owner = tervala_->owner();
    loader_->progress = [owner](double value) {
      platform::shell_show_progress(owner, true, kParsingText, value);
    };
    std::packaged_task<bool()> job([loader = loader_] {
      loader->load();
      return true;
    });
    result = job.get_future().share();
    load_thread_ = std::thread(std::move(job));
  }
  platform::timer_wrapper_create(load_timer_, [this, result, completion] {
    on_creation_load_poll(result, loader_, completion);
  });
}

void TervalaSession::stop_loader() {
  if (loader_) loader_->cancel();
  if (load_thread_.joinable()) load_thread_.join();
  // Only now: the worker's own reference is gone, so the world is never released there.
  loader_.reset();
}

void TervalaSession::on_creation_load_poll(const std::shared_future<bool>& result,
                                           const std::shared_ptr<BlockterraWorldLoader>& loader,
                                           const Completion& completion) {
  if (!result.valid() || result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  // A link can open a creation before the first camera frame has made the SDK instance: the
  // set-up that follows (a new map, an image target, a saved map to find) would be dropped
  // by an SDK that does not exist yet, so it waits for it.
  if (sdk_.get_state() == 0) return;
  // Copies: destroying the timer frees the function object that holds the originals.
  const std::shared_future<bool> done = result;
  const std::shared_ptr<BlockterraWorldLoader> keep = loader;
  const Completion then = completion;
  platform::timer_wrapper_destroy(load_timer_);
  // The result is in; the worker only has its own references left to drop.
  if (load_thread_.joinable()) load_thread_.join();
  bool loaded = false;
  try {
    loaded = done.get();
  } catch (const std::exception& e) {
    std::cerr << "Loading " << creation_path_ << ": " << e.what() << std::endl;
  }
  if (!loaded || !keep) {
    on_load_failed();
    return;
  }
  keep->finish();
  world_loaded_ = true;
  tervala_->hide_progress();
  then();
}

void TervalaSession::on_load_failed() {
  std::cerr << "Loading world failed!" << std::endl;
  load_failed_ = true;
  // A damaged download would fail the same way every time it is opened: it leaves the cache,
  // so that Retry (and any later opening) fetches it anew. Files outside the cache stay.
  tervala_->cache().remove(creation_path_);
  // The panel's failure look, so the user is not left with a bar that never moves again.
  tervala_->show_progress("Loading world failed!", -1.0);
}

void TervalaSession::show_world_on_map(const std::string& world_id, const std::string& world_path,
                                       int ymin, int ymax) {
  world_id_ = world_id;
  placement_kind_ = 0;
  load_creation(world_path, ymin, ymax, [this] { on_world_loaded_for_map(); });
}

void TervalaSession::on_world_loaded_for_map() {
  sdk_.reset();
  set_state(State::idle);
  state_after_map_init_ = State::place_creation;
  tervala_->hide_web_ui();
}

void TervalaSession::show_world_on_image(const std::string& image_descriptor_path,
                                         const std::string& image_url, const std::string& world_id,
                                         const std::string& world_path, int ymin, int ymax) {
  world_id_ = world_id;
  image_target_path_ = image_url;
  placement_kind_ = 1;
  // A link opened before the first camera frame arrives here before the SDK instance exists,
  // which would drop the target: the load's completion waits for the instance, so the target
  // is registered there instead.
  const bool sdk_ready = sdk_.get_state() != 0;
  if (sdk_ready) start_image_target(image_descriptor_path);
  load_creation(world_path, ymin, ymax, [this, sdk_ready, image_descriptor_path] {
    if (!sdk_ready) start_image_target(image_descriptor_path);
    on_world_loaded_for_image();
  });
}

void TervalaSession::start_image_target(const std::string& image_descriptor_path) {
  sdk_.add_image_target(kImageTargetId, image_descriptor_path, 1.0f, 0.0f);
  sdk_.activate_image_target(kImageTargetId);
  if (sdk_.get_map_progress() >= Tervala::kFullMapProgress) sdk_.disable_map_expansion();
}

void TervalaSession::on_world_loaded_for_image() {
  tervala_->set_title("Place Creation");
  set_state(State::place_creation);
  reset_world_transform();
  engine_->show_world(true);
  tervala_->hide_web_ui();
}

void TervalaSession::show_placed_world(const std::string& placed_id, const std::string& world_id,
                                       const std::string& world_path, const std::string& map_path,
                                       const std::string& image_descriptor_path,
                                       const std::string& transform, int ymin, int ymax) {
  api_client_->log_placed_world(placed_id, APIClient::kOpenedPlace);
  platform::analytics_track_event("Slam", "show_placed_world", world_id, nullptr);
  world_id_ = world_id;
  searched_placed_world_id_ = placed_id;
  load_creation(world_path, ymin, ymax, [this, map_path, image_descriptor_path, transform] {
    on_placed_world_loaded(map_path, image_descriptor_path, transform);
  });
}

void TervalaSession::on_placed_world_loaded(const std::string& map_path,
                                            const std::string& image_descriptor_path,
                                            const std::string& transform) {
  reset_world_transform();
  if (const std::shared_ptr<BlockterraWorld>& world = engine_->world()) {
    // The stored text comes from the service: a damaged one keeps the fresh placement rather
    // than leave the creation unopened.
    try {
      world->transform().parse(transform);
    } catch (const std::exception& e) {
      std::cerr << "Placement not read: " << e.what() << std::endl;
    }
  }
  if (image_descriptor_path.empty()) {
    placement_kind_ = 0;
    sdk_.load_map(map_path);
  } else {
    placement_kind_ = 1;
    sdk_.add_image_target(kImageTargetId, image_descriptor_path, 1.0f, 0.0f);
    sdk_.activate_image_target(kImageTargetId);
  }
  timeout_active_ = true;
  timeout_start_ = current_media_time();
  engine_->show_world(false);
  set_state(State::view_creation);
  tervala_->hide_web_ui();
}

// --- Placement ---------------------------------------------------------------------------------

float TervalaSession::initial_world_scale(const BlockterraWorld& world) const {
  const double r = world.radius();
  if (r < 1e-5) {
    std::cout << "World radius is zero." << std::endl;
    return 1.0f;
  }
  const double scale = sdk_.plane_distance() * kWorldUnitsPerSdkUnit / r;
  return std::clamp(static_cast<float>(scale), kMinWorldScale, kMaxWorldScale);
}

void TervalaSession::reset_world_transform() {
  const std::shared_ptr<BlockterraWorld>& world = engine_->world();
  if (!world) return;
  engine_->set_world_scale(initial_world_scale(*world));
  WorldTransform& transform = world->transform();
  transform.set_angle(0.0f);
  if (!inset_mode_) {
    transform.set_position(0.0f, 0.0f, 0.0f);
  } else if (placement_orientation_ != 1) {
    transform.set_position(0.0f, -1600.0f, 0.0f);
  } else {
    const double e = sdk_.target_extent().second;
    transform.set_position(0.0f, -1600.0f, static_cast<float>(e * 1600.0));
  }
}

void TervalaSession::set_placement_orientation(int orientation) {
  placement_orientation_ = orientation;
  const std::shared_ptr<BlockterraWorld>& world = engine_->world();
  if (!world) return;
  WorldTransform& transform = world->transform();
  if (orientation == 1) {
    transform.set_up_axis(inset_mode_ ? 5 : 0);
    if (inset_mode_) {
      transform.set_lower_bound(std::nullopt);
    } else {
      const WorldWindow& window = world->window();
      const float least = static_cast<float>(std::min(window.width, window.depth)) * 512.0f;
      transform.set_lower_bound(Vec3f{kNoBound, least, kNoBound});
    }
  } else {
    transform.set_up_axis(1);
    if (inset_mode_) {
      transform.set_lower_bound(std::nullopt);
    } else {
      transform.set_lower_bound(Vec3f{kNoBound, 0.0f, kNoBound});
    }
  }
}

void TervalaSession::set_inset_mode(bool inset) {
  inset_mode_ = inset;
}

std::shared_future<std::string> TervalaSession::request_screenshot() {
  return screenshot_grabber_.request_screenshot();
}

std::shared_future<std::string> TervalaSession::request_share_screenshot() {
  return screenshot_grabber_.request_share_screenshot();
}

// --- Save and upload ---------------------------------------------------------------------------

std::string TervalaSession::current_map_path() const {
  return tervala_->maps_directory() + "/current_map.map";
}

void TervalaSession::send_world_placed(const std::string& world_id) {
  join_image_writers();
  util::ensure_directory(tervala_->maps_directory());
  sdk_.save_map(current_map_path());
  std::vector<std::string> named;
  for (const std::string& path : screenshot_grabber_.taken_screenshots()) {
    // A picture whose write failed is left out: the upload would fail on the missing file.
    if (std::filesystem::exists(path)) named.push_back(path);
  }
  tervala_->offer_screenshots(named);
  tervala_->hold_placement(world_id, named);
  if (const std::shared_ptr<BlockterraWorld>& world = engine_->world()) {
    placement_transform_ = world->transform().to_string();
  }
  upload_key_ = new_upload_key();
  exit_viewing();
  tervala_->show_web_ui(page_calls::world_placed(world_id, named));
}

void TervalaSession::submit_placed_world() {
  if (reading_form_) return;
  reading_form_ = true;
  // The page answers later, each answer as a job of its own; the upload starts with the last.
  const std::vector<std::string>& reads = page_calls::placement_form_reads();
  struct Form {
    std::array<std::string, 4> values;
    size_t answered = 0;
  };
  auto form = std::make_shared<Form>();
  const std::weak_ptr<bool> alive = alive_;
  for (size_t i = 0; i < form->values.size(); ++i) {
    tervala_->execute_javascript(reads[i], [this, alive, form, i](const std::string& value) {
      if (alive.expired()) return;
      form->values[i] = value;
      if (++form->answered < form->values.size()) return;
      reading_form_ = false;
      const std::array<std::string, 4>& v = form->values;
      upload_placement(v[0], v[1], v[2], v[3]);
    });
  }
}

void TervalaSession::upload_placement(const std::string& title, const std::string& world_id,
                                      const std::string& description,
                                      const std::string& screenshots) {
  std::string map_path = current_map_path();
  std::string image_id;
  std::string inset;
  tervala_->show_progress("Loading...", 0.0);
  if (placement_kind_ == 1) {
    image_id = image_target_path_;
    inset = inset_mode_ ? "{}" : "";
    map_path.clear();
  }
  tervala_->upload_placed_world(title, description, placement_transform_, map_path, world_id,
                                screenshots, image_id, inset, upload_key_);
}
