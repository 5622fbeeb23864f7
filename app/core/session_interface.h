// What the application object and the web commands need of the session that runs the user's
// modes for one opened creation (TervalaSession): the per-frame update and draw, the title-bar
// and prompt buttons, touch and gesture routing to the current mode screen, the entry points
// that open a downloaded creation, and the upload of a finished placement. Created by the
// application object's session factory, held by shared pointer. Main thread.
#pragma once

#include <string>

class QbView;

class SessionInterface {
 public:
  virtual ~SessionInterface() = default;

  // Once per camera frame, before the scene.
  virtual void update() = 0;
  // Once per camera frame after the SDK frame; dt in seconds since the previous frame update.
  virtual void render(double dt_seconds, const void* pixels) = 0;

  virtual void on_back() = 0;
  virtual void on_cancel() = 0;
  virtual void on_done() = 0;
  virtual void on_right_button(const std::string& title) = 0;
  // "Place creation" in the "Still Looking..." prompt.
  virtual void place_where_you_are() = 0;

  // The view that takes touches (the current mode screen), or null. Not owned by the caller.
  virtual QbView* touch_view() = 0;
  // After the engine has applied the gesture.
  virtual void on_pan_gesture(float x, float y, float translation_x, float translation_y,
                              bool ended) = 0;
  virtual void on_pinch_gesture(float scale, bool ended) = 0;
  virtual void on_rotation_gesture(float radians, bool ended) = 0;

  virtual void show_world_on_image(const std::string& image_descriptor_path,
                                   const std::string& image_url, const std::string& world_id,
                                   const std::string& world_path, int ymin, int ymax) = 0;
  virtual void show_world_on_map(const std::string& world_id, const std::string& world_path,
                                 int ymin, int ymax) = 0;
  virtual void set_inset_mode(bool inset) = 0;
  virtual void show_placed_world(const std::string& placed_id, const std::string& world_id,
                                 const std::string& world_path, const std::string& map_path,
                                 const std::string& image_descriptor_path,
                                 const std::string& transform, int ymin, int ymax) = 0;
  // The page's "submit_placed_world": reads the placement form and starts its upload.
  virtual void submit_placed_world() = 0;
  // The opened creation's load failed: the progress panel's Retry opens it again.
  virtual bool load_failed() const { return false; }
  // The opened creation is still being read, under the progress panel.
  virtual bool loading() const { return false; }
  // The session shows its creation over the camera: loaded, and not left for the page since.
  // A session that holds none takes no frame, button or touch.
  virtual bool holds_creation() const { return false; }
};
