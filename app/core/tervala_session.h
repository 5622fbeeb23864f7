// The session of one opened creation: the user's modes (waiting for a map, building and
// improving it, placing the creation, taking screenshots, viewing a placed creation), the mode
// screens and tracking overlays, the title bar and analytics per mode, the reactions to the
// SDK's state code, and the flows that load the creation, place it, save the map and upload the
// placement. Made by the application object for every downloaded creation; main thread only,
// except the world loader's worker, which touches nothing but its own world and the progress.
#pragma once

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/core/session_interface.h"
#include "app/render/screen_session.h"
#include "app/render/screenshot_grabber.h"
#include "app/render/vexel_calls.h"
#include "platform/timer_wrapper.h"

class APIClient;
class BlockterraWorld;
class BlockterraWorldLoader;
class RelocalizationView;
class Renderer;
class Tervala;
class TervalaEngine;
class TervalaUIView;
class TrackerWarningView;

class TervalaSession : public SessionInterface, public ScreenSession {
 public:
  enum class State : int {
    idle = 0,
    loading_creation = 1,
    create_map = 2,
    improve_map = 3,
    place_creation = 4,
    take_screenshots = 5,
    screenshots_taken = 6,
    view_creation = 7,
  };

  // What the title bar shows and analytics hears in a state (not used in loading_creation).
  struct StateUi {
    const char* title;
    bool back, cancel, done;
    const char* right_item;  // "" for none
    const char* screen_name;
  };
  static const StateUi& state_ui(State state);

  // The setting holding the search time-out for a placed world, whole seconds.
  static constexpr const char* kTimeoutKey = "blockterra.show_place_world_timeout";
  static constexpr int kDefaultTimeoutSeconds = 15;
  // The SDK's id of the image target the creation is placed on.
  static constexpr const char* kImageTargetId = "_img";

  TervalaSession(Tervala* app, TervalaEngine* engine, APIClient* api_client, Renderer* renderer,
                 const std::string& temp_path, VexelCalls sdk);
  ~TervalaSession() override;
  TervalaSession(const TervalaSession&) = delete;
  TervalaSession& operator=(const TervalaSession&) = delete;

  // A factory for Tervala::set_session_factory making real sessions.
  static std::function<std::shared_ptr<SessionInterface>(Tervala&)> factory();

  // --- Per frame ------------------------------------------------------------------------------
  void update() override;
  void render(double dt_seconds, const void* pixels) override;

  // --- Buttons and input ----------------------------------------------------------------------
  void on_back() override;
  void on_cancel() override;
  void on_done() override;
  // The title is not looked at.
  void on_right_button(const std::string& title) override;
  void place_where_you_are() override;
  QbView* touch_view() override;
  void on_pan_gesture(float x, float y, float translation_x, float translation_y,
                      bool ended) override;
  void on_pinch_gesture(float scale, bool ended) override;
  void on_rotation_gesture(float radians, bool ended) override;

  // --- Opening a creation ---------------------------------------------------------------------
  void show_world_on_map(const std::string& world_id, const std::string& world_path, int ymin,
                         int ymax) override;
  void show_world_on_image(const std::string& image_descriptor_path, const std::string& image_url,
                           const std::string& world_id, const std::string& world_path, int ymin,
                           int ymax) override;
  void show_placed_world(const std::string& placed_id, const std::string& world_id,
                         const std::string& world_path, const std::string& map_path,
                         const std::string& image_descriptor_path, const std::string& transform,
                         int ymin, int ymax) override;
  void submit_placed_world() override;

  // --- For the screens ------------------------------------------------------------------------
  int state() const override { return static_cast<int>(state_); }
  void start_mapping() override;
  int placement_orientation() const override { return placement_orientation_; }
  void set_placement_orientation(int orientation) override;
  void set_inset_mode(bool inset) override;
  void reset_world_transform() override;
  std::shared_future<std::string> request_screenshot() override;
  std::shared_future<std::string> request_share_screenshot() override;

  // --- Mode changes ---------------------------------------------------------------------------
  void set_state(State state);
  void set_view(std::shared_ptr<TervalaUIView> view);
  void place_creation();
  void exit_viewing();
  // Done in screenshots_taken: saves the map and hands the placement to the page.
  void send_world_placed(const std::string& world_id);

  // Documents + "/maps/current_map.map".
  std::string current_map_path() const;
  // The scale that makes the world about as big as the camera is far from the plane.
  float initial_world_scale(const BlockterraWorld& world) const;

  // --- State, for the application object and tests ---------------------------------------------
  State state_after_map_init() const { return state_after_map_init_; }
  int placement_kind() const { return placement_kind_; }
  bool inset_mode() const { return inset_mode_; }
  bool timeout_active() const { return timeout_active_; }
  double timeout_seconds() const { return timeout_seconds_; }
  bool draws_ui() const { return draw_ui_; }
  bool loading() const override { return load_timer_ != nullptr; }
  // The creation's load failed (its world file is no longer cached); Retry opens it anew.
  bool load_failed() const override { return load_failed_; }
  bool holds_creation() const override { return !left_ && state_ != State::loading_creation; }
  const std::string& world_id() const { return world_id_; }
  const std::string& placement_transform() const { return placement_transform_; }
  const std::string& upload_key() const { return upload_key_; }
  const std::string& searched_placed_world_id() const { return searched_placed_world_id_; }
  const std::shared_ptr<TervalaUIView>& view() const { return view_; }
  const std::shared_ptr<TervalaUIView>& old_view() const { return old_view_; }
  ScreenshotGrabber& screenshot_grabber() { return screenshot_grabber_; }
  TrackerWarningView& tracker_warning_view() { return *tracker_warning_view_; }
  VexelCalls& sdk() { return sdk_; }

 private:
  using Completion = std::function<void()>;

  void create_overlay_views();
  // Lays the overlays out again when the viewport differs from the one they were made for:
  // a session opened before the first camera frame has none yet.
  void fit_overlays_to_viewport();
  void apply_state_ui();
  // The state's title and buttons in the title bar (none while a creation loads).
  void show_state_title_bar();
  void update_view(int sdk_state);
  void draw_ui(double dt_seconds);
  // Leaves viewing and shows the web page again.
  void leave_to_page();
  // The search for the placed world is over (found, or viewing ends): its time-out stops and
  // its prompt, when up, goes unanswered.
  void end_search();
  // The outgoing screen fades out and none is current.
  void drop_view();
  std::shared_ptr<TervalaUIView> make_screen();

  void load_creation(const std::string& path, int ymin, int ymax, Completion completion);
  void on_creation_load_poll(const std::shared_future<bool>& result,
                             const std::shared_ptr<BlockterraWorldLoader>& loader,
                             const Completion& completion);
  void on_load_failed();
  // Stops a running worker and waits for it: it reads the engine's block table and fills a
  // world that only the main thread may release.
  void stop_loader();
  void on_world_loaded_for_map();
  // Registers and activates the creation's image target.
  void start_image_target(const std::string& image_descriptor_path);
  void on_world_loaded_for_image();
  void on_placed_world_loaded(const std::string& map_path, const std::string& image_descriptor_path,
                              const std::string& transform);
  // The form's title, world id, description and screenshots, read from the page.
  void upload_placement(const std::string& title, const std::string& world_id,
                        const std::string& description, const std::string& screenshots);

  VexelCalls sdk_;
  double timeout_seconds_;
  Tervala* tervala_;
  TervalaEngine* engine_;
  APIClient* api_client_;
  Renderer* renderer_;
  State state_ = State::idle;
  State state_after_map_init_ = State::idle;
  int last_tracker_status_ = 0;
  std::shared_ptr<TervalaUIView> view_;
  std::shared_ptr<TervalaUIView> old_view_;
  std::unique_ptr<TrackerWarningView> tracker_warning_view_;
  std::unique_ptr<RelocalizationView> relocalization_view_;
  int overlay_width_ = 0, overlay_height_ = 0;  // the viewport the overlays were made for
  std::unique_ptr<platform::TimerWrapper> load_timer_;
  std::shared_ptr<BlockterraWorldLoader> loader_;  // the running or last load's
  std::thread load_thread_;
  bool load_failed_ = false;
  // The creation was left for the page (exit_viewing): the session stays only for the page's
  // "submit_placed_world" and does nothing else until it loads a creation again.
  bool left_ = false;
  std::string world_id_;
  std::string creation_path_;
  std::string image_target_path_;
  std::string placement_transform_;
  // Made with the placement handed to the page; every upload of that placement carries it.
  std::string upload_key_;
  bool draw_ui_ = false;
  int placement_kind_ = 0;
  int placement_orientation_ = 0;
  bool inset_mode_ = false;
  bool first_world_frame_ = true;
  // The engine holds a world from the start of its load, while the loader's worker still
  // fills its meshes: nothing on this thread draws it before the load has finished.
  bool world_loaded_ = false;
  std::string searched_placed_world_id_;
  bool timeout_active_ = false;
  double timeout_start_ = 0;
  // The "Still Looking..." prompt is up: shown, neither answered with "Place creation" nor
  // taken down.
  bool still_looking_shown_ = false;
  ScreenshotGrabber screenshot_grabber_;
  // While the placement form is read from the page; a second submission waits its turn.
  bool reading_form_ = false;
  // Gone with the session, so that page answers arriving later find nobody to tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
