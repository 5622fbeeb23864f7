/*
 * Lays out and animates the tracking overlays. The warning view places four one-pixel atlas strips
 * along its edges, and each set_edge_warnings slides them by a level derived from that edge's gap.
 * The relocalization view centres a caption and draws rotating dots on every update. Bar thickness
 * and dot radius are doubled on any viewport not 320 pixels wide. State 4 calls for the coverage
 * warning, states 5 and 6 call for relocalization, and every other state calls for none.
 */
#include "app/render/tracking_overlays.h"

#include "app/render/gl_helpers.h"

namespace {

// Atlas side in pixels; the dot's pixel corners are divided by it to give texture coordinates.
constexpr float kAtlasSide = 1024;

// How far a bar comes in, as a share of its thickness. The constant is single precision on
// purpose: it gives the bars' exact positions.
double level(double gap) {
  if (!(gap >= 0)) return 0;  // negative, or not a number
  // Gaps above 1 clamp to the full 0.8 share. For example, a gap of 0.5 gives about 0.4, which
  // shows about 39.8 pixels of a 99.5-pixel bar.
  if (gap > 1) return 0.8f;
  return gap * 0.8f;
}

// Any width other than exactly 320 counts as scale 2.
int layout_scale(const TervalaUIHost* app) {
  return app->viewport_width() == 320 ? 1 : 2;
}

}  // namespace

// Each bar takes a one-pixel-wide or one-pixel-tall atlas slice stretched along its length, with
// the slice's texture size set to the bar thickness. The bars sit flush inside their edges until
// the first set_edge_warnings moves them.
TrackerWarningView::TrackerWarningView(TervalaUIHost* app, float x, float y, float w, float h)
    : QbView("tracking_warning_view", {x, y, w, h}), app_(app) {
  set_colour(1, 0.5f, 0, 1);
  const GLuint ui3 = app->ui3_texture();
  const float t = thickness();
  north_ = new QbImage("error_north", ui3, 0, 0, w, t, 342, 330);
  north_->set_texture_size(1, texture_thickness_);
  south_ = new QbImage("error_south", ui3, 0, h - t, w, t, 331, 330);
  south_->set_texture_size(1, texture_thickness_);
  west_ = new QbImage("error_west", ui3, 0, 0, t, h, 352, 320);
  west_->set_texture_size(texture_thickness_, 1);
  east_ = new QbImage("error_east", ui3, w - t, 0, t, h, 352, 332);
  east_->set_texture_size(texture_thickness_, 1);
  add_child(north_);
  add_child(south_);
  add_child(west_);
  add_child(east_);
}

// Below a 44-pixel top, the height leaves 128 pixels free at scale 1 and 212 at scale 2. For
// example, a 320 x 480 viewport gives (0, 44, 320, 352).
TrackerWarningView::TrackerWarningView(TervalaUIHost* app)
    : TrackerWarningView(
          app, 0, 44, static_cast<float>(app->viewport_width()),
          static_cast<float>(app->viewport_height() - (layout_scale(app) == 1 ? 128 : 212))) {}

float TrackerWarningView::thickness() const {
  // 199 atlas pixels give 99.5 on screen at scale 1 and 199 at scale 2.
  return texture_thickness_ * 0.5f * static_cast<float>(layout_scale(app_));
}

void TrackerWarningView::set_edge_warnings(double north, double east, double south, double west) {
  const double t = thickness();
  const double w = frame_.w, h = frame_.h;
  // Each bar's outer side lies (level - 1) x t beyond its edge. Level 0 leaves the bar wholly
  // outside, and level 0.8 brings 0.8 t of it in.
  const double ln = level(north), le = level(east), ls = level(south), lw = level(west);
  const QbRect n = north_->frame();
  north_->set_frame(n.x, static_cast<float>((ln - 1) * t), n.w, n.h);
  // The bottom strip is cropped to the part shown, so it stays flush with the bottom edge.
  const QbRect s = south_->frame();
  // Height and texture height shrink together to level x thickness, and y = h - level x t, so the
  // bottom stays at h. The bar keeps its atlas start, and at level 0 it has no height.
  south_->set_texture_size(1, static_cast<float>(texture_thickness_ * ls));
  south_->set_frame(s.x, static_cast<float>(h - t - (ls - 1) * t), s.w, static_cast<float>(t * ls));
  const QbRect wb = west_->frame();
  west_->set_frame(static_cast<float>((lw - 1) * t), wb.y, wb.w, wb.h);
  const QbRect e = east_->frame();
  east_->set_frame(static_cast<float>(w - t - (le - 1) * t), e.y, e.w, e.h);
}

// Index order sets north, east, south, west, which turns the image's left, top, right and bottom
// onto the screen. A non-null array must hold four values.
void TrackerWarningView::set_coverage_gaps(const double* gaps) {
  if (gaps == nullptr) {
    set_edge_warnings(0, 0, 0, 0);
    return;
  }
  set_edge_warnings(gaps[0], gaps[1], gaps[2], gaps[3]);
}

void TrackerWarningView::set_height(std::int32_t height) {
  const float h = static_cast<float>(height);
  // An unchanged height returns early. The south bar is not moved here; it picks up frame_.h at
  // the next set_edge_warnings.
  if (h == frame_.h) return;
  for (QbImage* bar : {west_, east_}) {
    const QbRect f = bar->frame();
    bar->set_frame(f.x, f.y, f.w, h);
  }
  frame_.h = h;
}

RelocalizationView::RelocalizationView(TervalaUIHost* app, float x, float y, float w, float h)
    : QbView("relocalization_warning_view", {x, y, w, h}), app_(app) {
  set_colour(1, 1, 1, 1);
  const int s = layout_scale(app);
  radius_ = 100.0 * s;
  // Caption size is 77 x 23 times the scale, centred with integer division. For example, a width
  // of 640 gives x = (640 - 154) / 2 = 243.
  const int cw = 77 * s, ch = 23 * s;
  add_child(new QbImage("looking", app->ui3_texture(),
                        static_cast<float>((static_cast<int>(w) - cw) / 2),
                        static_cast<float>((static_cast<int>(h) - ch) / 2), static_cast<float>(cw),
                        static_cast<float>(ch), 693, 941));
}

// A square as wide as the viewport, 70 pixels from the top.
RelocalizationView::RelocalizationView(TervalaUIHost* app)
    : RelocalizationView(app, 0, 70, static_cast<float>(app->viewport_width()),
                         static_cast<float>(app->viewport_width())) {}

void RelocalizationView::update(double dt_seconds) {
  QbView::update(dt_seconds);
  // angle_ is never wrapped, so it grows 90 degrees per second of dt.
  angle_ += speed_ * dt_seconds;
  const float cx = frame_.x + frame_.w / 2, cy = frame_.y + frame_.h / 2;
  // The dots are drawn here directly with GL after the base update, regardless of visibility. They
  // are dot_count_ equal steps apart: three dots at angle_ 90 sit at 90, 210 and 330 degrees.
  for (std::int32_t i = 0; i < dot_count_; ++i) {
    const double angle = angle_ + i * 360.0 / dot_count_;
    gl::draw_rotated_quad(app_->ui3_texture(), cx, cy, 32, 32, 47 / kAtlasSide, 988 / kAtlasSide,
                          79 / kAtlasSide, 1020 / kAtlasSide, static_cast<float>(radius_),
                          static_cast<float>(angle));
  }
}

TrackingOverlay tracking_overlay_for_state(int sdk_state) {
  switch (sdk_state) {
    case 4:
      return TrackingOverlay::coverage_warning;
    case 5:
    case 6:
      return TrackingOverlay::relocalization;
    default:
      return TrackingOverlay::none;
  }
}
