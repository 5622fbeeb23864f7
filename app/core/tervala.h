// The application object: the one core object the shell creates at launch and keeps for the
// life of the process. It owns the long-lived parts of the core (file cache, task runner,
// renderer, camera feed, world engine, backdrop, service client, the current session), takes
// every call the shell makes into the core, and reaches the shell only through the bridge
// functions, always with the owner it was given. The SDK instance and the graphics are made on
// the first camera frame. Main thread only, except show_progress (any thread).
#pragma once

#include <TooN/se3.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/api_client.h"
#include "app/core/cache_manager.h"
#include "app/core/page_calls.h"
#include "app/core/task_runner.h"
#include "app/core/uri_command.h"
#include "app/render/camera_feed_gfx.h"
#include "app/render/model_backdrop.h"
#include "app/render/point_sprites.h"
#include "app/render/renderer.h"
#include "app/render/tervala_engine.h"
#include "app/render/tervala_ui_host.h"
#include "app/render/vexel_calls.h"
#include "platform/shell_controller.h"

class TervalaCommandHandler;
class SessionInterface;
struct DownloadPlacedWorldTaskResult;
struct DownloadWorldUsingImageTaskResult;
struct DownloadWorldUsingSlamTaskResult;
class UploadPlacedWorldTask;

class Tervala : public TervalaUIHost {
 public:
  // Near and far planes of the projection handed to the renderer, SDK world units.
  static constexpr float kNearPlane = 0.04f;
  static constexpr float kFarPlane = 100.0f;
  // A map this full stops growing.
  static constexpr float kFullMapProgress = 0.999f;

  // Makes the session for a newly opened creation (a TervalaSession unless replaced); it may
  // reach the engine, the renderer, the service client and the temp path through the
  // application object.
  using SessionFactory = std::function<std::shared_ptr<SessionInterface>(Tervala&)>;

  // resource_path ends in "/"; documents_path is the folder the core writes (cache, temp,
  // maps). The SDK and GL are not touched here.
  Tervala(platform::ShellController* owner, const std::string& resource_path,
          const std::string& documents_path, double screen_scale);
  ~Tervala() override;
  Tervala(const Tervala&) = delete;
  Tervala& operator=(const Tervala&) = delete;

  // --- Start-up and the frame loop ---------------------------------------------------------

  // An SDK instance exists.
  bool is_initialized() const;
  // First-frame initialisation: the SDK instance, textures, renderer, backdrop, terrain and
  // camera feed. Viewport in points, video in pixels. Returns the SDK's map revision.
  int init(int viewport_width, int viewport_height, int video_width, int video_height,
           int video_format, const std::string& device_model);
  void on_camera_frame(const void* pixels);
  void clear_frame();
  void draw_camera_feed();
  void end_frame();
  // Vectors as (x, y, z): gravity and user acceleration in g, rotation rate in rad/s.
  void on_device_motion(double timestamp, const std::array<double, 3>& gravity,
                        const std::array<double, 3>& user_acceleration,
                        const std::array<double, 3>& rotation_rate);
  void on_accelerometer(double x, double y, double z, double timestamp);
  // Once per camera frame, after the camera image is drawn and the motion samples passed.
  void update(const void* pixels, double timestamp);
  // The SDK's projection and camera pose into the renderer.
  void render();
  void pause();
  void resume();
  bool paused() const { return paused_; }
  void set_location(double latitude, double longitude, double altitude, double accuracy);

  // --- Input from the shell -----------------------------------------------------------------

  // To the session's touch view; false and nothing else without a session or a view.
  bool on_touch_began(double x, double y);
  bool on_touch_moved(double x, double y);
  bool on_touch_ended(double x, double y);
  bool on_touch_cancelled(double x, double y);
  // The engine first, then the session when there is one.
  void on_pan_gesture(double x, double y, double translation_x, double translation_y, bool ended);
  void on_pinch_gesture(double scale, bool ended);
  void on_rotation_gesture(double radians, bool ended);
  bool gestures_enabled() const { return gestures_enabled_; }
  // Tells the shell only when the flag changes.
  void set_gestures_enabled(bool enabled);
  // Set by the placement screen while a touch on its vertical slider drives the pan gesture.
  void set_vertical_slider_drag(bool dragging) override { vertical_slider_drag_ = dragging; }
  bool vertical_slider_drag() const { return vertical_slider_drag_; }

  // Title-bar buttons and "Place creation"; nothing without a session, except Back and Cancel,
  // which return to the page from a camera that shows no creation.
  void on_back_button();
  void on_cancel_button();
  void on_done_button();
  void on_right_button(const std::string& title);
  void place_creation_here();
  // The progress panel's Retry, Cancel and OK (dismiss_failure). Retry restarts a held task
  // that has not finished; after a download whose creation then failed to load, it opens that
  // creation again from the same request. Cancel also gives up a creation still being read.
  // OK takes the panel down. A placement upload given up by Cancel or OK answers the page,
  // whose form waits for that answer before it can be sent again: "not saved" only when the
  // service cannot hold it, else that it is not known. Cancel after the service has the whole
  // placement stops the waiting, not the request: a late reply still reaches the page.
  void retry_task();
  void cancel_task();
  void dismiss_failure();
  void hide_progress();

  // Links and web-page commands go to the command handler: the core's own
  // (core_command_handler.h) unless another is set; without one no link is taken and no
  // command does anything.
  bool handle_uri_command(const URICommand& command);
  void handle_ui_command(const std::string& command, const std::string& argument);
  // A page load, after its queued script has run: a pending placement that this load did not
  // bring comes back to the page (its form was loaded away), so that it can still be saved.
  void on_page_loaded();
  // The page was put away and the camera runs: without a creation the title bar offers Back.
  void on_web_ui_hidden();
  // Not owned; null for none.
  void set_command_handler(TervalaCommandHandler* handler) { command_handler_ = handler; }

  // The service signing key, from its setting. It signs the core's own requests and must
  // never reach the web page, a log or the screen.
  std::string api_signature_key() const;
  std::string device_type() const;
  std::string device_id() const;

  // --- Services for the session, the views and the link handling ----------------------------

  // value: the bar's fraction, -1 for the failure look (OK and Retry). Any thread.
  void show_progress(const std::string& text, double value);
  void show_alert(const std::string& title, const std::string& message);
  void set_title(const std::string& text);
  void update_title_bar(const std::string& title, bool has_back, bool has_cancel, bool has_done,
                        const std::string& right_item_title);
  // Runs the script in the page without waiting for it; on_result, when given, gets the
  // result's text later from the main run loop ("" without a page).
  void execute_javascript(const std::string& script,
                          std::function<void(const std::string&)> on_result = nullptr);
  void show_web_ui(const std::string& script);
  void hide_web_ui();
  void show_still_looking_alert();
  // Takes the prompt down unanswered (its session has gone); nothing when it is not open.
  void dismiss_still_looking_alert();
  // An empty uri names the last opened link, shown rather than opened.
  void share(const std::string& uri, const std::string& screenshot_path,
             const std::string& text) override;
  // Starts the signed upload of a placement; its reply goes to the page. The screenshot paths
  // (joined by "|") come from the page: when one is not a screenshot of this run
  // (is_session_screenshot), nothing is sent and the page hears which paths were refused.
  // upload_key: the placement's own, the same for every upload of it (see
  // UploadPlacedWorldParams).
  void upload_placed_world(const std::string& title, const std::string& description,
                           const std::string& transform, const std::string& map_path,
                           const std::string& world_id, const std::string& screenshots,
                           const std::string& image_id, const std::string& inset_mode,
                           const std::string& upload_key = std::string());
  std::string maps_directory() const { return documents_path_ + "/maps"; }
  // The screenshots the session has just named to the page: the only local files the page may
  // name back (for an upload or to read one), as long as each is still a file in the temp
  // folder.
  void offer_screenshots(const std::vector<std::string>& paths);
  bool is_session_screenshot(const std::string& path) const;
  // The placement the page's form holds, from "world_placed" until the service has stored it
  // or the user has thrown it away: while it is pending nothing may end it without asking the
  // user. Its screenshots stay in the temp folder until then, so that it can be saved again
  // after a failed upload; no restart keeps a placement, so none is pending at start-up. The
  // caller shows the page with the "world_placed" event next.
  void hold_placement(const std::string& world_id, const std::vector<std::string>& screenshots);
  bool placement_pending() const { return placement_pending_; }
  // An upload of the pending placement is on its way, or went out whole without an answer
  // that says what became of it: the service may hold it, and throwing it away here cannot take
  // it back (the service deletes no placed world).
  bool placement_may_be_stored() const;
  // An upload of the pending placement is on its way, or still listened to after Cancel: the
  // service's answer may yet come.
  bool placement_answer_awaited() const;
  // The placed world the service stored for the placement pending last, by its id; "" until it
  // has answered so, and again once another placement is held.
  const std::string& stored_placement_id() const { return stored_placement_id_; }
  // An answer about the pending placement's upload came (it was stored, refused, or its answer
  // was lost), or the placement was thrown away: a question asked about the placement before
  // may no longer be true. Set by the shell; runs on the main thread, after what the page is
  // told of it.
  std::function<void()> on_placement_answered;
  // A service task reported its failure: the pending placement's upload may have been it.
  void task_failed();
  // The user threw the placement away: its screenshots go from disk, the page may no longer
  // name them, and the page's form goes (the "placement_discarded" event, whose "stored" says
  // "maybe" when the service may hold it). An upload of it whose body has not gone out whole
  // stops; one the service has whole goes on being listened to, and its outcome reaches the
  // page as "thrown_away_placement_saved" (the reply unchanged, or the failure), on this page
  // and every one loaded after it until the user has read it. Nothing without a pending
  // placement.
  void discard_placement();
  // The page's form changed ("placement_form_changed"): its title and description are read
  // back and kept with the pending placement, so a page loaded again under the form gets them
  // with its "world_placed" event.
  void read_placement_draft();
  // The user left the form that shows the placement saved ("placement_form_left"): a page loaded
  // again no longer shows it.
  void leave_saved_form();
  // The user dismissed the page's line about a thrown-away placement's outcome
  // ("thrown_away_outcome_read"): a page loaded again no longer shows it.
  void thrown_away_outcome_read();
  // The title and description kept with the pending placement.
  std::pair<std::string, std::string> placement_form_text() const {
    return {placement_title_, placement_description_};
  }
  // The placement upload the panel shows is waiting for the reply to a form the service has
  // whole.
  bool awaits_reply_to_whole_upload() const;
  // 0..3 from the last gravity: 2 or 3 when the device stands upright (y dominates), else
  // 0 or 1.
  int device_orientation() const;

  // The downloads that open a creation, each through the task runner; the result replaces the
  // session.
  void download_placed_world(const std::string& placed_id);
  void download_world_using_slam(const std::string& world_id);
  void download_world_using_image(const std::string& world_id, const std::string& image_url);
  // Releases the task held before, then runs this one under the task runner.
  void start_task(std::shared_ptr<Task> task);
  void set_last_link(const URICommand& link) { last_link_ = link; }
  const std::optional<URICommand>& last_link() const { return last_link_; }

  // --- Results of the service tasks ---------------------------------------------------------

  void on_world_using_image_downloaded(const DownloadWorldUsingImageTaskResult& r);
  void on_world_using_slam_downloaded(const DownloadWorldUsingSlamTaskResult& r);
  void on_placed_world_downloaded(const DownloadPlacedWorldTaskResult& r);
  // sent: the title and description the upload sent, which the saved form shows (without it,
  // the form's text as the page last told it).
  void on_placed_world_uploaded(const std::string& reply,
                                const page_calls::PlacementDraft* sent = nullptr);
  // Each makes a new session, which replaces the current one.
  void show_world_on_image(const std::string& image_descriptor_path, const std::string& image_url,
                           const std::string& world_id, const std::string& world_path, int ymin,
                           int ymax);
  void show_world_on_map(const std::string& world_id, const std::string& world_path, int ymin,
                         int ymax);
  void show_placed_world(const DownloadPlacedWorldTaskResult& r);

  // --- The session ---------------------------------------------------------------------------

  void set_session_factory(SessionFactory factory) { session_factory_ = std::move(factory); }
  // A new session from the factory, stored as the current one (null without a factory).
  std::shared_ptr<SessionInterface> new_session();
  // Ends the current session (the last holder's release destroys it).
  void drop_session() { session_.reset(); }
  // drop_session, and when the session showed its creation over the camera, the page comes
  // back as when the user leaves the creation: nothing is left on the screen that no button
  // can leave, whatever becomes of what replaces it.
  void end_session();
  // A session shows its creation over the camera (SessionInterface::holds_creation).
  bool holds_creation() const;
  const std::shared_ptr<SessionInterface>& session() const { return session_; }

  // --- Parts and state, for the session, the views and tests --------------------------------

  // The SDK as this object calls it; tests may replace entries.
  VexelCalls sdk;

  TervalaEngine& engine() { return engine_; }
  Renderer& renderer() { return renderer_; }
  CameraFeedGFX& camera_feed() { return camera_feed_; }
  ModelBackdrop& backdrop() { return backdrop_; }
  APIClient& api_client() { return *api_client_; }
  CacheManager& cache() { return cache_; }
  TaskRunner& task_runner() { return task_runner_; }
  const vexel_context& context() const { return context_; }
  const VexelContainer& point_cloud() const { return points_; }
  int last_map_revision() const { return last_map_revision_; }
  // World-to-camera pose of the last tracked frame.
  const TooN::SE3<float>& camera_pose() const override { return camera_pose_; }
  bool pose_valid() const { return pose_valid_; }
  GLuint ui2_texture() const override { return ui2_texture_; }
  GLuint ui3_texture() const override { return ui3_texture_; }
  // The viewport the SDK was created with, points.
  int viewport_width() const override { return context_.viewport_width; }
  int viewport_height() const override { return context_.viewport_height; }
  double screen_scale() const { return screen_scale_; }
  const std::string& resource_path() const { return resource_path_; }
  const std::string& documents_path() const { return documents_path_; }
  const std::string& temp_path() const { return temp_path_; }
  platform::ShellController* owner() const { return owner_; }
  const std::array<double, 3>& gravity() const { return gravity_; }

 private:
  template <typename Call>
  bool touch(Call&& call);
  void refetch_point_cloud(int revision);
  // The held task is a placement upload that has not answered the page yet.
  bool holds_unanswered_upload() const;
  void tell_page_upload_given_up();
  // An upload given up or thrown away while the service has its whole form goes on without the
  // panel; its failure reaches late_upload_failed.
  void keep_listening(const std::shared_ptr<UploadPlacedWorldTask>& upload);
  void late_upload_failed(Task* task);
  void placement_answered();
  // Tells the page what became of the pending placement's upload, and keeps it for a page
  // loaded again under the form.
  void tell_placement_outcome(const std::string& script);
  // What became of a placement's upload after the user threw the placement away.
  void tell_thrown_away_outcome(const std::string& data);
  void run_thrown_away_outcome();
  // The pending placement's screenshots leave the disk and the page's reach.
  void forget_placement();
  // At start-up no placement is pending, so the screenshots a run that ended left in the temp
  // folder belong to nobody: they go, unless another app is running on the same folder (it
  // holds the folder's lock, which this object then shares for its life).
  void clear_stale_screenshots();

  // Members are destroyed in reverse: the task goes before the service client and cache it
  // points at, the session before the parts it points at.
  GLuint ui2_texture_ = 0;
  GLuint ui3_texture_ = 0;
  CacheManager cache_;
  std::unique_ptr<APIClient> api_client_;
  TaskRunner task_runner_;
  // Reports of a late upload's run, which no panel shows any more.
  class LateUploadObserver final : public TaskObserver {
   public:
    explicit LateUploadObserver(Tervala* tervala) : tervala_(tervala) {}
    void on_task_finished(Task*) override {}
    void on_task_cancelled(Task*) override {}
    void on_task_failed(Task* task, const std::string&, const std::string&, bool) override {
      tervala_->late_upload_failed(task);
    }
    void on_task_progress(Task*, const std::string&, double) override {}

   private:
    Tervala* tervala_;
  };
  LateUploadObserver late_observer_{this};
  // The placement upload whose reply the page still waits for; expired once it answered.
  std::weak_ptr<UploadPlacedWorldTask> unanswered_upload_;
  // An upload given up by Cancel while its reply was on its way, still listening for it.
  std::shared_ptr<UploadPlacedWorldTask> late_upload_;
  // The key of a placement that an upload given up may have stored: a later one given up
  // cannot say it was not saved.
  std::string maybe_stored_key_;
  // The late upload of a placement the user threw away, held until this object goes (never
  // released from its own reports): its outcome goes to the page as such.
  std::shared_ptr<UploadPlacedWorldTask> thrown_away_upload_;
  // The "thrown_away_placement_saved" call the user has not read yet; "" when none waits.
  std::string thrown_away_outcome_;
  bool paused_ = false;
  double screen_scale_;
  bool pose_valid_ = false;
  Renderer renderer_;
  CameraFeedGFX camera_feed_;
  TervalaEngine engine_;
  ModelBackdrop backdrop_;
  vexel_context context_{};
  int last_map_revision_ = -1;
  double last_frame_time_ = 0;
  VexelContainer points_;
  vexel_point_cloud* point_cloud_record_ = nullptr;  // owned; released when replaced
  TooN::SE3<float> camera_pose_;
  std::string resource_path_;
  std::string documents_path_;
  std::string temp_path_;
  std::optional<URICommand> last_link_;
  std::set<std::string> offered_screenshots_;
  std::vector<std::string> placement_screenshots_;
  bool placement_pending_ = false;
  // Whether the page load under way brings the pending placement's "world_placed" call
  // already.
  bool placement_event_queued_ = false;
  // The pending placement as the page shows it: its world, its pictures, the form's text as the
  // page last told it, and the key of its last upload.
  std::string placement_world_id_;
  std::vector<std::string> placement_named_;
  std::string placement_title_;
  std::string placement_description_;
  std::string placement_upload_key_;
  std::string stored_placement_id_;
  // The "placed_world_saved" call that last told the form of the pending placement; "" when
  // none has.
  std::string placement_outcome_;
  // The form of a placement the service stored, as the page shows it until the user leaves it:
  // its world, the text it was saved with, and the call that said it was stored.
  struct SavedForm {
    std::string world_id;
    page_calls::PlacementDraft text;
    std::string outcome;
  };
  std::optional<SavedForm> saved_form_;
  // Expires with this object: answers of the page that come later are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The temp folder's lock file, held shared while this object lives; -1 without one.
  int temp_lock_ = -1;
  platform::ShellController* owner_;
  bool gestures_enabled_ = false;
  bool vertical_slider_drag_ = false;
  std::array<double, 3> gravity_{};
  std::unique_ptr<TervalaCommandHandler> core_commands_;
  TervalaCommandHandler* command_handler_ = nullptr;
  SessionFactory session_factory_;
  // Starts the download that opened the current creation once more.
  std::function<void()> reopen_;
  std::shared_ptr<SessionInterface> session_;
};
