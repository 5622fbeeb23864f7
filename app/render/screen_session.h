// What the mode screens need of the session that owns them: its state code, the start of
// mapping, the placement choices, and screenshot requests whose shared futures hold the path
// of the written file (or an exception when it could not be written). The session implements
// it; the screens hold it unowned and never outlive it. Main thread.
#pragma once

#include <future>
#include <string>

class ScreenSession {
 public:
  virtual ~ScreenSession() = default;

  // 0 idle, 1 loading_creation, 2 create_map, 3 improve_map, 4 place_creation,
  // 5 take_screenshots, 6 screenshots_taken, 7 view_creation.
  virtual int state() const = 0;
  virtual void start_mapping() = 0;
  // 0 horizontal, 1 vertical.
  virtual int placement_orientation() const = 0;
  virtual void set_placement_orientation(int orientation) = 0;
  virtual void set_inset_mode(bool inset) = 0;
  virtual void reset_world_transform() = 0;
  // A numbered screenshot of the next frame (camera image, and camera image with content).
  virtual std::shared_future<std::string> request_screenshot() = 0;
  // The single share picture of the next frame.
  virtual std::shared_future<std::string> request_share_screenshot() = 0;
};
