// What the overlay screens need of the application object that hosts them: the viewport it
// keeps, its two overlay atlases, the current camera pose, the vertical-slider drag flag and
// sharing. The application object implements it; the screens hold it unowned. Main thread.
#pragma once

#include <GLES/gl.h>
#include <TooN/se3.h>

#include <string>

class TervalaUIHost {
 public:
  virtual ~TervalaUIHost() = default;

  // Viewport size in points, as the SDK was created with.
  virtual int viewport_width() const = 0;
  virtual int viewport_height() const = 0;
  // GL names of the "ui2.png" and "ui3.png" atlases.
  virtual GLuint ui2_texture() const = 0;
  virtual GLuint ui3_texture() const = 0;
  // World-to-camera pose of the last tracked frame.
  virtual const TooN::SE3<float>& camera_pose() const = 0;
  // While set, a pan moves the creation vertically.
  virtual void set_vertical_slider_drag(bool dragging) = 0;
  // Opens the share sheet; an empty uri stands for the opened placement's link.
  virtual void share(const std::string& uri, const std::string& screenshot_path,
                     const std::string& text) = 0;
};
