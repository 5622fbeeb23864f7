// The two overlays that tell the user how well the SDK tracks, drawn over the camera image
// under the mode screen: TrackerWarningView, four orange bars that slide in from the screen
// edges as the SDK's coverage gap of the matching image side grows (while the map is
// tracked), and RelocalizationView, a "looking" caption with dots circling it (while the map
// is lost or image targets are searched). They are never faded: the session stops drawing
// one when the state moves on. Main (GL) thread; the host is not owned and outlives them.
#pragma once

#include <cstdint>

#include "app/render/qb_view.h"
#include "app/render/tervala_ui_host.h"

class TrackerWarningView : public QbView {
 public:
  // Frame in viewport pixels; the bars are laid out on it, just outside each edge.
  TrackerWarningView(TervalaUIHost* app, float x, float y, float w, float h);
  // On the session's frame: below the title bar, above the room the mode screens' bars take.
  explicit TrackerWarningView(TervalaUIHost* app);

  // Gaps in 0..1 for each screen edge: a bar shows gap x 80 % of its thickness, at most 80 %;
  // a negative or undefined gap shows nothing.
  void set_edge_warnings(double north, double east, double south, double west);
  // The SDK's four gaps, ordered left, top, right, bottom of the camera image; the video is
  // shown turned, so they drive the top, right, bottom and left bars. Null: no gaps.
  void set_coverage_gaps(const double* gaps);
  // The room the mode screen leaves: the view and its side bars take that height; the bottom
  // bar follows at the next set_edge_warnings.
  void set_height(std::int32_t height);

  // Thickness of a bar on screen, pixels.
  float thickness() const;
  QbImage* north() const { return north_; }
  QbImage* south() const { return south_; }
  QbImage* west() const { return west_; }
  QbImage* east() const { return east_; }

 private:
  TervalaUIHost* app_;
  float texture_thickness_ = 199;  // atlas pixels
  QbImage* north_;                 // the bars are owned through the children
  QbImage* south_;
  QbImage* west_;
  QbImage* east_;
};

class RelocalizationView : public QbView {
 public:
  // The caption is centred in the frame, the dots circle the frame's centre.
  RelocalizationView(TervalaUIHost* app, float x, float y, float w, float h);
  // On the session's frame: a square as wide as the viewport, near its top.
  explicit RelocalizationView(TervalaUIHost* app);

  // Draws the caption (while visible), turns the dots on by dt and draws them (always).
  void update(double dt_seconds) override;

  // Degrees the first dot has turned; grows without bound.
  double angle() const { return angle_; }
  double radius() const { return radius_; }

 private:
  TervalaUIHost* app_;
  double speed_ = 90;  // degrees a second
  double angle_ = 0;
  double radius_;  // pixels from the centre
  std::int32_t dot_count_ = 3;
};

// Which overlay the SDK state code calls for.
enum class TrackingOverlay { none, coverage_warning, relocalization };
TrackingOverlay tracking_overlay_for_state(int sdk_state);
