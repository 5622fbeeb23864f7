/*
 * Keeps a tree of overlay views and draws it each frame. render draws a view's own atlas image,
 * then its children with the tint multiplied by its own colour, then render_content. Fades and
 * moves are stored as start times on the media clock and advance only inside render, so frame,
 * visibility and the finished flag change only when the view is drawn. Each render also stores the
 * parent's on-screen origin in every child, and hit_test reads those stored origins.
 */
#include "app/render/qb_view.h"

#include "app/render/gl_helpers.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"

namespace {

// Progress of an animation that began at start and lasts duration. A zero (or negative)
// duration is complete at once: dividing by it would give an infinite or undefined progress.
double progress(double now, double start, double duration) {
  if (!(duration > 0)) return 1;
  return (now - start) / duration;
}

}  // namespace

double ui_scale_for_width(int viewport_width) {
  return viewport_width == 320 ? 0.5 : 1.0;
}

double ui_scale() {
  return ui_scale_for_width(vexel_get_context().viewport_width);
}

QbView::QbView(const std::string& name) : name_(name) {}

QbView::QbView(const std::string& name, const QbRect& frame) : QbView(name) {
  frame_ = frame;
  has_frame_ = true;
}

QbView::~QbView() {
  for (QbView* child : children_) delete child;
}

void QbView::on_view_touched(QbView*) {}

bool QbView::touch_began(float, float) {
  if (touch_observer_ != nullptr) touch_observer_->on_view_touched(this);
  return false;
}

bool QbView::touch_moved(float, float) {
  return false;
}

bool QbView::touch_ended(float, float) {
  return false;
}

int QbView::height() {
  return static_cast<int>(frame_.h);
}

void QbView::update(double dt_seconds) {
  if (visible_) render(dt_seconds, colour_.r, colour_.g, colour_.b, colour_.a);
}

void QbView::render(double dt_seconds, float r, float g, float b, float a) {
  if (!visible_) return;
  const double now = current_media_time();
  float ox = 0, oy = 0;
  double fade = 1;
  // A running move takes precedence: the fade does not advance, but its start time stays, so once
  // the move ends the fade jumps to the elapsed time (fade started at 0, next frame at 0.875 s
  // draws at 0.875).
  if (move_start_ > 0) {
    const double t = progress(now, move_start_, move_duration_);
    if (t < 1) {
      // The offset grows linearly from the unchanged frame origin: with frame x 0, target 40 and t
      // 0.5, ox is 20.
      ox = static_cast<float>((move_target_x_ - static_cast<double>(frame_.x)) * t);
      oy = static_cast<float>((move_target_y_ - static_cast<double>(frame_.y)) * t);
    } else {
      frame_.x = move_target_x_;
      frame_.y = move_target_y_;
      finished_ = true;
      move_start_ = 0;
      // Drawn once more at the target before it disappears.
      if (hide_after_move_) visible_ = false;
    }
  } else if (fade_mode_ != 0) {
    double t = progress(now, fade_start_, fade_duration_);
    const bool fading_in = fade_mode_ == 1;
    if (t >= 1) {
      t = 1;
      fade_start_ = 0;
      fade_duration_ = 0;
      fade_mode_ = 0;
      finished_ = true;
      if (!fading_in) visible_ = false;
    }
    // Fading in, the factor rises from 0 to 1. Fading out, it falls from 1 to 0, and the
    // completing frame draws at 0 before the view hides.
    fade = fading_in ? t : 1 - t;
  }

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // update passes colour_.a as a, so a root's own alpha counts twice: colour alpha 0.5 gives 0.25.
  // alpha_scale_ applies to the own image only and is not handed to the children.
  const float alpha = static_cast<float>(static_cast<double>(a) * fade * alpha_ * colour_.a);
  float px = absolute_ ? 0 : parent_origin_x_;
  float py = absolute_ ? 0 : parent_origin_y_;
  px += ox;
  py += oy;
  draw_image(px, py, QbColour{r, g, b, alpha * alpha_scale_});

  const float cr = r * colour_.r, cg = g * colour_.g, cb = b * colour_.b;
  // A child's render may grow the list; only the children there before this pass are drawn.
  const std::size_t count = children_.size();
  for (std::size_t i = 0; i < count && i < children_.size(); ++i) {
    QbView* child = children_[i];
    if (child == nullptr) continue;
    // A child's origin is this view's frame origin plus where it was drawn, so a moving parent
    // carries its children along. hit_test later reads these values.
    child->parent_origin_x_ = frame_.x + px;
    child->parent_origin_y_ = frame_.y + py;
    child->render(dt_seconds, cr, cg, cb, alpha);
  }
  render_content(dt_seconds, cr, cg, cb, alpha);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

void QbView::render_content(double, float, float, float, float) {}

void QbView::draw_image(float x, float y, const QbColour& colour) {
  if (!has_image_) return;
  // The highlight colour replaces the passed colour outright, alpha included, so tints and fades
  // do not reach a pressed image.
  const QbColour& c = touchable_ && pressed_ && visible_ ? highlight_colour_ : colour;
  const float atlas = static_cast<float>(atlas_size_);
  const QbRect& t = texture_rect_;
  // Texture coordinates are atlas pixels divided by the atlas size: in a 1024 atlas, x 100 becomes
  // about 0.098.
  gl::draw_textured_quad(texture_, x + frame_.x, y + frame_.y, frame_.w, frame_.h, t.x / atlas,
                         t.y / atlas, (t.x + t.w) / atlas, (t.y + t.h) / atlas, c.r, c.g, c.b, c.a);
}

void QbView::add_child(QbView* child) {
  child->parent_ = this;
  children_.push_back(child);
}

QbView* QbView::find_view(const std::string& name) {
  if (name_ == name) return this;
  for (QbView* child : children_) {
    if (child == nullptr) continue;
    if (QbView* found = child->find_view(name)) return found;
  }
  return nullptr;
}

QbView* QbView::hit_test(float x, float y) {
  if (!visible_) return nullptr;
  for (QbView* child : children_) {
    if (child == nullptr) continue;
    QbView* hit = child->hit_test(x, y);
    if (hit != nullptr && hit->visible_) return hit;
  }
  // Children are tried first, so an untouchable or frameless view can still pass hits to its
  // children while never taking one itself.
  if ((!has_image_ && !has_frame_) || !touchable_) return nullptr;
  const float left = frame_.x + parent_origin_x_, top = frame_.y + parent_origin_y_;
  // With frame (10, 10, 20, 20), margins (2, 3) and origin (0, 0), x from 8 to 32 and y from 7 to
  // 33 hit.
  const bool inside_x = left - touch_margin_x_ <= x && x <= left + frame_.w + touch_margin_x_;
  const bool inside_y = top - touch_margin_y_ <= y && y <= top + frame_.h + touch_margin_y_;
  return inside_x && inside_y ? this : nullptr;
}

void QbView::fade_in(double seconds) {
  if (visible_ && alpha_ == 1.0f) return;
  fade_start_ = current_media_time();
  fade_duration_ = seconds;
  fade_mode_ = 1;
  visible_ = true;
  finished_ = false;
}

void QbView::fade_out(double seconds) {
  if (!visible_) return;
  fade_start_ = current_media_time();
  fade_duration_ = seconds;
  fade_mode_ = -1;
  finished_ = false;
}

void QbView::move_to(float x, float y, double seconds, bool hide_when_done) {
  move_start_ = current_media_time();
  move_duration_ = seconds;
  move_target_x_ = x;
  move_target_y_ = y;
  hide_after_move_ = hide_when_done;
  visible_ = true;
  finished_ = false;
}

void QbView::set_image(GLuint texture, float x, float y, float w, float h, float texture_x,
                       float texture_y) {
  has_image_ = true;
  texture_ = texture;
  frame_ = {x, y, w, h};
  const double scale = ui_scale();
  // On a 320-wide viewport the scale is 0.5, so a 30 x 20 frame shows a 60 x 40 atlas rectangle.
  texture_rect_ = {texture_x, texture_y, static_cast<float>(w / scale),
                   static_cast<float>(h / scale)};
}

void QbView::set_texture_size(float w, float h) {
  texture_rect_.w = w;
  texture_rect_.h = h;
}

void QbView::set_frame(float x, float y, float w, float h) {
  frame_ = {x, y, w, h};
  has_frame_ = true;
}

QbImage::QbImage(const std::string& name, GLuint texture, float x, float y, float w, float h,
                 float texture_x, float texture_y, float alpha)
    : QbView(name) {
  alpha_ = alpha;
  set_image(texture, x, y, w, h, texture_x, texture_y);
  touchable_ = false;
}

QbImage::~QbImage() = default;
