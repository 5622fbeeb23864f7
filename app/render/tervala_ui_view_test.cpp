// test-labels: gl
#include "app/render/tervala_ui_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/testing/fake_screen_host.h"
#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::FakeUIHost;
using gl::testing::OverlayScene;
using Log = std::vector<std::string>;

// A touchable button that logs the touches it receives and takes them.
class LoggingButton : public QbView {
 public:
  LoggingButton(const std::string& name, const QbRect& frame, Log& log)
      : QbView(name, frame), log_(log) {
    // Touchable, so the screen's hit test can return it.
    set_touchable(true);
  }
  bool touch_began(float x, float y) override {
    log_.push_back("began " + name());
    QbView::touch_began(x, y);
    // Returning true makes the screen report the touch as taken.
    return true;
  }
  bool touch_moved(float, float) override {
    log_.push_back("moved " + name());
    return true;
  }
  bool touch_ended(float, float) override {
    log_.push_back("ended " + name());
    return true;
  }

 private:
  Log& log_;
};

class LoggingScreen : public TervalaUIView {
 public:
  LoggingScreen(TervalaUIHost* app, Log& log) : TervalaUIView(app, "logging"), log_(log) {
    // Once added, the buttons belong to the tree; these pointers are kept only for comparisons.
    a = new LoggingButton("a", {0, 0, 10, 10}, log);
    b = new LoggingButton("b", {20, 0, 10, 10}, log);
    add_child(a);
    add_child(b);
  }
  bool on_child_tapped(QbView* child) override {
    log_.push_back("tap " + child->name());
    return true;
  }

  QbView* a;
  QbView* b;

 private:
  Log& log_;
};

struct Point {
  float x, y;
};
// Button a spans x 0..10 and b spans x 20..30, both at y 0..10. (5, 5) lies in a, (25, 5) lies in
// b, and (50, 50) lies in neither.
constexpr Point kOnA{5, 5}, kOnB{25, 5}, kEmpty{50, 50};

TEST(TervalaUIView, TouchesGoToTheViewUnderTheFingerAndTapsNeedTheSameView) {
  FakeUIHost host;
  Log log;
  LoggingScreen screen(&host, log);

  // Begins on empty space: nothing pressed, and ending on a button is no tap.
  EXPECT_FALSE(screen.touch_began(kEmpty.x, kEmpty.y));
  EXPECT_EQ(screen.pressed_child(), nullptr);
  // Nothing was pressed, so there is no tap, but a still receives the end and takes it.
  EXPECT_TRUE(screen.touch_ended(kOnA.x, kOnA.y));
  EXPECT_EQ(log, (Log{"ended a"}));

  // Begins on a, ends on b: a is released, b hears the end, no tap.
  log.clear();
  EXPECT_TRUE(screen.touch_began(kOnA.x, kOnA.y));
  EXPECT_EQ(screen.pressed_child(), screen.a);
  EXPECT_TRUE(screen.a->is_pressed());
  // Only b, the view under the finger, hears the end. The press on a is undone.
  EXPECT_TRUE(screen.touch_ended(kOnB.x, kOnB.y));
  EXPECT_FALSE(screen.a->is_pressed());
  EXPECT_FALSE(screen.b->is_pressed());
  EXPECT_EQ(screen.pressed_child(), nullptr);
  EXPECT_EQ(log, (Log{"began a", "ended b"}));

  // Begins and ends on a: exactly one tap, before a hears the end. Moves go to whatever is
  // under the finger, not to the view the touch began on.
  log.clear();
  screen.touch_began(kOnA.x, kOnA.y);
  EXPECT_TRUE(screen.touch_moved(kOnB.x, kOnB.y));
  // Over empty space the move reaches no view and returns false, while a stays the pressed view.
  EXPECT_FALSE(screen.touch_moved(kEmpty.x, kEmpty.y));
  screen.touch_ended(kOnA.x, kOnA.y);
  // The tap appears before "ended a" because touch_ended calls on_child_tapped before forwarding
  // the end.
  EXPECT_EQ(log, (Log{"began a", "moved b", "tap a", "ended a"}));

  // Ends on empty space: released, nothing told.
  log.clear();
  screen.touch_began(kOnB.x, kOnB.y);
  // With no view hit, the end goes nowhere and returns false.
  EXPECT_FALSE(screen.touch_ended(kEmpty.x, kEmpty.y));
  EXPECT_FALSE(screen.b->is_pressed());
  EXPECT_EQ(screen.pressed_child(), nullptr);
  EXPECT_EQ(log, (Log{"began b"}));
}

TEST(TervalaUIView, ButtonsTellTheirObserverWhenTheTouchBegins) {
  FakeUIHost host;
  TervalaUIView screen(&host, "screen");
  struct Observer : QbViewTouchObserver {
    void on_view_touched(QbView* view) override { touched.push_back(view); }
    std::vector<QbView*> touched;
  } observer;
  QbView* button = new QbView("button", {0, 0, 10, 10});
  button->set_touchable(true);
  button->set_touch_observer(&observer);
  screen.add_child(button);
  // The observer hears of the touch at its start, even though the touch is not taken.
  EXPECT_FALSE(screen.touch_began(5, 5));  // the base view takes no touch
  EXPECT_EQ(observer.touched, (std::vector<QbView*>{button}));
  // A tap reaches the base hook, which ignores it.
  EXPECT_FALSE(screen.touch_ended(5, 5));
  EXPECT_EQ(observer.touched.size(), 1u);
}

TEST(TervalaUIView, AHittableScreenTakesItsOwnTouchesLikeAPlainView) {
  FakeUIHost host;
  Log log;
  struct Screen : TervalaUIView {
    Screen(TervalaUIHost* app, Log& log) : TervalaUIView(app, "self"), log_(log) {
      set_frame(0, 0, 100, 100);
      set_touchable(true);
    }
    bool on_child_tapped(QbView* child) override {
      log_.push_back("tap " + child->name());
      return true;
    }
    Log& log_;
  } screen(&host, log);
  // Each call lands on the screen itself and uses the plain-view path, which takes nothing here.
  // The tap names the screen as its own child.
  EXPECT_FALSE(screen.touch_began(5, 5));
  EXPECT_FALSE(screen.touch_moved(6, 6));
  EXPECT_FALSE(screen.touch_ended(5, 5));
  EXPECT_EQ(log, (Log{"tap self"}));
}

TEST(TervalaUIView, HeightIsTheViewportBelowTheTitleBarAndTheHooksDoNothing) {
  FakeUIHost host;
  host.height = 480;
  TervalaUIView screen(&host, "screen");
  // height() reads the host on every call: 480 - 44 = 436, and after the change 1136 - 44 = 1092,
  // with no rebuild.
  EXPECT_EQ(screen.height(), 436);
  host.height = 1136;
  EXPECT_EQ(screen.height(), 1092);
  EXPECT_FALSE(screen.on_child_tapped(&screen));
  screen.on_state_changed(4, 2);
  screen.on_tracking_found();
  screen.on_tracking_lost();
  screen.on_rotation(0.5f, false);
  screen.on_pinch(2, true);
  screen.on_pan(1, 2, 3, 4, true);
  // The tracking hooks are empty, so tracking_ keeps its initial false.
  EXPECT_FALSE(screen.tracking());
  EXPECT_EQ(screen.name(), "screen");
  EXPECT_FALSE(screen.has_frame());
}

TEST(TervalaUIView, UpdateDrawsTheTreeInTheScreensColour) {
  OverlayScene scene(32, 32);
  // The atlas is one white 32 x 32 block, so the drawn pixel shows the tint alone.
  const GLuint atlas = gl::testing::overlay_atlas({{0, 0, 32, 32, {255, 255, 255, 255}}});
  FakeUIHost host;
  TervalaUIView screen(&host, "screen");
  screen.add_child(new QbImage("img", atlas, 4, 4, 8, 8, 0, 0));
  screen.set_colour(0, 1, 0, 1);
  scene.clear();
  screen.update(0.1);
  scene.read_back();
  // White tinted by (0, 1, 0, 1) gives pure green inside the image; outside it, the clear colour
  // stays.
  EXPECT_EQ(scene.pixel(6, 6), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(scene.pixel(2, 2), (std::array<int, 4>{0, 0, 0, 255}));

  // A hidden screen draws nothing, and the pixel that was green now shows the clear colour.
  screen.set_visible(false);
  scene.clear();
  screen.update(0.1);
  scene.read_back();
  EXPECT_EQ(scene.pixel(6, 6), (std::array<int, 4>{0, 0, 0, 255}));
  glDeleteTextures(1, &atlas);
}

}  // namespace
