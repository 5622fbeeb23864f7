// The coverage disc of the map builder: 12 slices around the spot being mapped, each lit grey
// when one or two of the map's key frames were taken from its direction and white from three
// on, with a pop for every white slice after the first, a marker on the rim where the camera
// stands now, and on a wall only the lower half until an upper slice is seen. Slice j covers
// the directions 30 j - 15 to 30 j + 15 degrees; on screen angle 0 points down from the centre
// and angles grow clockwise. Key frames are binned anew every frame. Main (GL) thread; the
// session and the camera pose are not owned and outlive the disc.
#pragma once

#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/render/qb_view.h"
#include "app/render/screen_session.h"
#include "app/render/vexel_calls.h"

class QbPizza : public QbView {
 public:
  static constexpr int kSlices = 12;
  // Key frames in a slice that make it white.
  static constexpr int kFullSliceKeyframes = 3;
  using SliceCounts = std::array<std::int32_t, kSlices>;

  // A square of side `side` viewport pixels centred on (centre_x, centre_y), drawn from the
  // atlas `texture`; camera_pose is the world-to-camera pose of the current frame.
  QbPizza(ScreenSession* session, const std::string& name, float centre_x, float centre_y,
          double side, GLuint texture, const TooN::SE3<float>* camera_pose,
          VexelCalls sdk = VexelCalls());

  // The most white slices seen so far; never goes down.
  std::int32_t filled_slices() const { return filled_slices_; }
  // Key frames per slice, the slices turned by angle_offset radians; key frames closer than
  // min_distance to the vertical axis through the centre count nowhere.
  void compute_slices(double angle_offset, double min_distance, SliceCounts& counts);

  // The slices and the marker over the background; pops as slices turn white.
  void render_content(double dt_seconds, float r, float g, float b, float a) override;

 private:
  void draw_marker(float cx, float cy, float s, float opacity, bool horizontal);

  ScreenSession* session_;
  const TooN::SE3<float>* camera_pose_;
  std::int32_t filled_slices_ = 0;
  QbImage* background_;  // owned through the children
  VexelCalls sdk_;
};
