// The overlay widget toolkit drawn over the camera image: a tree of views in viewport pixels
// (origin top left, y down), each with a frame, an optional rectangle of a 1024 x 1024 atlas,
// fades and straight-line moves on the media clock (sdk/core/media_time.h, seconds), hit
// testing and touch hooks. A view owns its children; trees are built once and never pruned.
// Main (GL) thread only; drawing expects the renderer's 2-D pass (blending on).
#pragma once

#include <GLES/gl.h>

#include <cstdint>
#include <string>
#include <vector>

struct QbRect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct QbColour {
  float r = 1, g = 1, b = 1, a = 1;
};

// 0.5 on a viewport exactly 320 pixels wide (as the SDK reports it), else 1: the atlas is
// drawn for the larger screens, so a small one shows two atlas pixels per frame pixel.
double ui_scale();
// The same rule for a given viewport width.
double ui_scale_for_width(int viewport_width);

class QbView;

class QbViewTouchObserver {
 public:
  virtual ~QbViewTouchObserver() = default;
  // A touch began on the view.
  virtual void on_view_touched(QbView* view) = 0;
};

class QbView : public QbViewTouchObserver {
 public:
  explicit QbView(const std::string& name);
  QbView(const std::string& name, const QbRect& frame);
  // Deletes every child.
  ~QbView() override;
  QbView(const QbView&) = delete;
  QbView& operator=(const QbView&) = delete;

  void on_view_touched(QbView* view) override;
  // Tells the touch observer, if any; false.
  virtual bool touch_began(float x, float y);
  virtual bool touch_moved(float x, float y);
  virtual bool touch_ended(float x, float y);
  // The frame height, truncated.
  virtual int height();
  // The per-frame entry: draws the view (when visible) in its own colour. Subclasses put their
  // per-frame logic in front and end with this.
  virtual void update(double dt_seconds);
  // Draws the image, then the children, then render_content, advancing fades and moves.
  virtual void render(double dt_seconds, float r, float g, float b, float a);
  // Drawn after the children, with the children's colour.
  virtual void render_content(double dt_seconds, float r, float g, float b, float a);
  // The own image with its top-left frame corner at (x, y) + frame origin.
  virtual void draw_image(float x, float y, const QbColour& colour);

  // Takes ownership.
  void add_child(QbView* child);
  // Depth first, pre-order: this view first, then the children's subtrees in insertion order.
  QbView* find_view(const std::string& name);
  // The touchable, visible view under (x, y): the earliest-added child subtree wins, then this
  // view within its frame widened by the touch margins (bounds inclusive). Uses the parent
  // origin of the last render; ignores a running move and the absolute flag.
  QbView* hit_test(float x, float y);

  // Fade in from zero opacity (ignored when visible at alpha exactly 1), or out to hidden
  // (ignored when hidden). The view shows at once and hides when the fade-out ends.
  void fade_in(double seconds);
  void fade_out(double seconds);
  // Slides the frame origin to (x, y); the frame changes only when the move ends.
  void move_to(float x, float y, double seconds, bool hide_when_done);

  // Shows the atlas rectangle at (texture_x, texture_y) of the frame's size divided by
  // ui_scale(); the frame becomes (x, y, w, h) without counting as explicitly set.
  void set_image(GLuint texture, float x, float y, float w, float h, float texture_x,
                 float texture_y);
  // The atlas rectangle's size, atlas pixels.
  void set_texture_size(float w, float h);

  void set_visible(bool visible) { visible_ = visible; }
  bool is_visible() const { return visible_; }
  void set_touchable(bool touchable) { touchable_ = touchable; }
  bool is_touchable() const { return touchable_; }
  void set_frame(float x, float y, float w, float h);
  void set_colour(float r, float g, float b, float a) { colour_ = {r, g, b, a}; }
  void set_highlight_colour(float r, float g, float b, float a) {
    highlight_colour_ = {r, g, b, a};
  }
  void set_touch_margins(std::int32_t x, std::int32_t y) {
    touch_margin_x_ = x;
    touch_margin_y_ = y;
  }
  void set_pressed(bool pressed) { pressed_ = pressed; }
  bool is_pressed() const { return pressed_; }
  void set_alpha(float alpha) { alpha_ = alpha; }
  float alpha() const { return alpha_; }
  void set_alpha_scale(float alpha_scale) { alpha_scale_ = alpha_scale; }
  void set_touch_observer(QbViewTouchObserver* observer) { touch_observer_ = observer; }
  void set_absolute(bool absolute) { absolute_ = absolute; }

  const std::string& name() const { return name_; }
  QbView* parent() const { return parent_; }
  const std::vector<QbView*>& children() const { return children_; }
  const QbRect& frame() const { return frame_; }
  const QbRect& texture_rect() const { return texture_rect_; }
  const QbColour& colour() const { return colour_; }
  // Set when a fade or move completes; cleared when either starts.
  bool finished() const { return finished_; }
  bool fading() const { return fade_mode_ != 0; }
  bool moving() const { return move_start_ > 0; }
  bool has_frame() const { return has_frame_; }
  bool has_image() const { return has_image_; }
  GLuint texture() const { return texture_; }

 protected:
  QbView* parent_ = nullptr;
  bool finished_ = false;
  QbRect frame_;
  std::vector<QbView*> children_;
  float alpha_ = 1;
  float alpha_scale_ = 1;  // the own image only
  bool absolute_ = false;  // frame in screen coordinates
  std::int32_t touch_margin_x_ = 0, touch_margin_y_ = 0;
  double fade_start_ = 0;
  double fade_duration_ = 0;
  std::int32_t fade_mode_ = 0;  // 1 in, -1 out
  bool pressed_ = false;
  double move_start_ = 0;  // 0: no move
  double move_duration_ = 0;
  float move_target_x_ = 0, move_target_y_ = 0;
  bool hide_after_move_ = false;
  GLuint texture_ = 0;
  std::int32_t atlas_size_ = 1024;
  QbRect texture_rect_;                              // atlas pixels
  float parent_origin_x_ = 0, parent_origin_y_ = 0;  // screen position, from the last render
  QbColour colour_;                                  // tint handed down to the children
  QbColour highlight_colour_;                        // the image while pressed
  bool has_frame_ = false;
  bool has_image_ = false;
  bool visible_ = true;
  bool touchable_ = false;
  std::string name_;
  QbViewTouchObserver* touch_observer_ = nullptr;  // not owned
};

// A view that shows one atlas rectangle and takes no touches unless made touchable.
class QbImage : public QbView {
 public:
  QbImage(const std::string& name, GLuint texture, float x, float y, float w, float h,
          float texture_x, float texture_y, float alpha = 1);
  ~QbImage() override;
};
