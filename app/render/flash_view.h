// The white flash over the camera view that confirms a capture or the start of mapping: a
// small white patch of the atlas stretched over the frame, faded in and out again on the
// media clock, after which the view reports done and hides itself. Main (GL) thread only.
#pragma once

#include "app/render/qb_view.h"

class FlashView : public QbView {
 public:
  // Hidden until start(); the frame is that of its image, (x, y, w, h).
  FlashView(const std::string& name, float x, float y, float w, float h, GLuint texture);

  // Shows the view and fades the image in over fade_in_seconds; once in, it fades out over
  // fade_out_seconds.
  void start(double fade_in_seconds, double fade_out_seconds);
  // The last flash has ended: one frame after the image vanished.
  bool is_done() const { return done_; }

  void render(double dt_seconds, float r, float g, float b, float a) override;

 private:
  double fade_in_seconds_ = 0;
  double fade_out_seconds_ = 0;
  QbImage* image_;  // owned through the children
  bool done_ = false;
};
