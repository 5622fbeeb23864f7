// test-labels: gl
#include "app/render/qb_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/render/flash_view.h"
#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::AtlasPatch;
using gl::testing::OverlayScene;
using Pixel = std::array<int, 4>;

constexpr Pixel kBlack{0, 0, 0, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

// Atlas origins of the test patches.
constexpr float kWhiteX = 0, kWhiteY = 0;  // 48 x 48, holds the flash patch at (17, 17)
constexpr float kRedX = 100, kRedY = 100;  // 16 x 16
constexpr float kGreenX = 200, kGreenY = 100;
constexpr float kBlueX = 300, kBlueY = 100;  // 8 x 8

bool near(const Pixel& got, const Pixel& want, int tolerance = 2) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  }
  return true;
}

std::string text(const Pixel& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// White at 'level' of full opacity over black.
Pixel grey(double level) {
  const int v = static_cast<int>(level * 255 + 0.5);
  return {v, v, v, 255};
}

class QbViewTest : public ::testing::Test {
 protected:
  QbViewTest()
      : scene(64, 64),
        atlas(gl::testing::overlay_atlas({{0, 0, 48, 48, {255, 255, 255, 255}},
                                          {100, 100, 16, 16, {255, 0, 0, 255}},
                                          {200, 100, 16, 16, {0, 255, 0, 255}},
                                          {300, 100, 8, 8, {0, 0, 255, 255}}})) {}
  ~QbViewTest() override { glDeleteTextures(1, &atlas); }

  // One frame: clear, advance the clock, run the view's per-frame entry, read back.
  void frame(QbView& view, double advance = 0) {
    scene.clear_and_advance(advance);
    view.update(1.0 / 30);
    scene.read_back();
  }

  void expect_pixel(int x, int y, const Pixel& want, int tolerance = 2) {
    const Pixel got = scene.pixel(x, y);
    EXPECT_TRUE(near(got, want, tolerance))
        << "at (" << x << ", " << y << ") got " << text(got) << " want " << text(want);
  }

  QbImage* white(const std::string& name, float x, float y, float w, float h) {
    return new QbImage(name, atlas, x, y, w, h, kWhiteX, kWhiteY);
  }

  OverlayScene scene;
  GLuint atlas;
};

TEST_F(QbViewTest, AtlasRectanglesLandAtTheirFramesWithinTheParents) {
  QbView root("root", {10, 5, 0, 0});
  root.add_child(new QbImage("red", atlas, 4, 6, 16, 16, kRedX, kRedY));
  QbView* group = new QbView("group", {20, 30, 0, 0});
  root.add_child(group);
  group->add_child(new QbImage("green", atlas, 2, 2, 8, 8, kGreenX + 8, kGreenY + 8));
  QbImage* absolute = new QbImage("absolute", atlas, 50, 2, 6, 6, kRedX, kRedY);
  absolute->set_absolute(true);
  group->add_child(absolute);
  // A small patch stretched over a larger frame.
  QbImage* stretched = new QbImage("blue", atlas, 0, 40, 16, 16, kBlueX, kBlueY);
  stretched->set_texture_size(8, 8);
  root.add_child(stretched);
  frame(root);

  expect_pixel(14, 11, kRed);  // root origin (10, 5) + (4, 6)
  expect_pixel(29, 26, kRed);
  expect_pixel(13, 11, kBlack);
  expect_pixel(30, 26, kBlack);
  expect_pixel(14, 10, kBlack);
  expect_pixel(32, 37, kGreen);  // (10, 5) + (20, 30) + (2, 2)
  expect_pixel(39, 44, kGreen);
  expect_pixel(40, 44, kBlack);
  expect_pixel(50, 2, kRed);  // absolute: the parents' origins do not count
  expect_pixel(55, 7, kRed);
  expect_pixel(10, 45, kBlue);
  expect_pixel(25, 60, kBlue);
  expect_pixel(26, 60, kBlack);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(QbViewTest, SetImageShowsTheFrameSizeOfTheAtlasOnLargerScreens) {
  EXPECT_EQ(ui_scale_for_width(320), 0.5);
  EXPECT_EQ(ui_scale_for_width(321), 1.0);
  EXPECT_EQ(ui_scale_for_width(640), 1.0);
  QbImage image("img", atlas, 1, 2, 30, 20, 5, 6);
  EXPECT_FALSE(image.has_frame());
  EXPECT_TRUE(image.has_image());
  EXPECT_FALSE(image.is_touchable());
  EXPECT_EQ(image.texture_rect().x, 5);
  EXPECT_EQ(image.texture_rect().y, 6);
  EXPECT_EQ(image.texture_rect().w, 30);
  EXPECT_EQ(image.texture_rect().h, 20);
}

TEST_F(QbViewTest, ColourTintsTheChildrenAndAlphaScaleOnlyTheOwnImage) {
  // A root's per-frame entry hands it its own colour, which it multiplies in again for its
  // children: (1, 0.5, 0) reaches them as (1, 0.25, 0).
  QbImage root("root", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  root.set_colour(1, 0.5f, 0, 1);
  root.add_child(white("child", 16, 0, 8, 8));
  frame(root);
  expect_pixel(4, 4, {255, 128, 0, 255});
  expect_pixel(20, 4, {255, 64, 0, 255});

  // Alpha 0.5 in the colour applies twice on the root's image and reaches the children once
  // more: 0.25 each. The alpha scale halves the root's image alone.
  root.set_colour(1, 1, 1, 0.5f);
  root.set_alpha_scale(0.5f);
  frame(root);
  expect_pixel(4, 4, grey(0.125));
  expect_pixel(20, 4, grey(0.25));
}

TEST_F(QbViewTest, PressedTouchableImageShowsTheHighlightColour) {
  QbView root("root");
  QbImage* button = white("button", 0, 0, 8, 8);
  button->set_highlight_colour(0.5f, 0.5f, 0.5f, 1);
  root.add_child(button);
  struct Case {
    bool touchable, pressed;
    Pixel want;
  };
  for (const Case& c : {Case{true, true, grey(0.5)}, Case{true, false, kWhite},
                        Case{false, true, kWhite}}) {
    SCOPED_TRACE(std::to_string(c.touchable) + std::to_string(c.pressed));
    button->set_touchable(c.touchable);
    button->set_pressed(c.pressed);
    frame(root);
    expect_pixel(4, 4, c.want);
  }
}

TEST_F(QbViewTest, FadesFollowTheMediaClockAndHideWhenOut) {
  QbImage view("view", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  view.fade_in(1);  // visible at alpha 1: nothing to do
  EXPECT_FALSE(view.fading());

  view.set_visible(false);
  view.fade_in(1);  // shows at once, from zero opacity
  EXPECT_TRUE(view.is_visible());
  EXPECT_TRUE(view.fading());
  frame(view);
  expect_pixel(4, 4, kBlack);
  frame(view, 0.25);
  expect_pixel(4, 4, grey(0.25));
  frame(view, 0.75);
  expect_pixel(4, 4, kWhite);
  EXPECT_TRUE(view.finished());
  EXPECT_FALSE(view.fading());

  view.fade_out(2);
  EXPECT_FALSE(view.finished());
  frame(view, 1);
  expect_pixel(4, 4, grey(0.5));
  EXPECT_TRUE(view.is_visible());
  frame(view, 1);  // drawn once more, at zero opacity, then hidden
  expect_pixel(4, 4, kBlack);
  EXPECT_FALSE(view.is_visible());
  EXPECT_TRUE(view.finished());

  view.fade_out(1);  // hidden: nothing to do
  EXPECT_FALSE(view.fading());
}

TEST_F(QbViewTest, FadeInDuringFadeOutIsIgnoredOnlyAtFullAlpha) {
  QbImage full("full", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  full.fade_out(1);
  frame(full, 0.5);
  full.fade_in(1);  // visible at alpha 1: ignored, the fade-out goes on
  frame(full, 0.5);
  EXPECT_FALSE(full.is_visible());

  QbImage dim("dim", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY, 0.6f);
  dim.fade_out(1);
  frame(dim, 0.5);
  dim.fade_in(1);  // restarts from zero
  frame(dim, 0.5);
  EXPECT_TRUE(dim.is_visible());
  expect_pixel(4, 4, grey(0.3));
  frame(dim, 0.5);
  expect_pixel(4, 4, grey(0.6));
  EXPECT_FALSE(dim.fading());
}

TEST_F(QbViewTest, ZeroDurationsCompleteAtTheNextRenderWithoutTheClockMoving) {
  QbImage view("view", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  view.set_visible(false);
  view.fade_in(0);
  frame(view);
  expect_pixel(4, 4, kWhite);
  EXPECT_FALSE(view.fading());
  EXPECT_TRUE(view.finished());

  view.move_to(30, 20, 0, false);
  frame(view);
  expect_pixel(34, 24, kWhite);
  EXPECT_EQ(view.frame().x, 30);
  EXPECT_FALSE(view.moving());

  view.fade_out(0);
  frame(view);
  EXPECT_FALSE(view.is_visible());
}

TEST_F(QbViewTest, MovesInterpolateOnTheClockAndChangeTheFrameOnlyAtTheEnd) {
  QbImage view("view", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  view.move_to(40, 20, 2, false);
  frame(view, 1);
  expect_pixel(20, 10, kWhite);
  expect_pixel(27, 17, kWhite);
  expect_pixel(28, 18, kBlack);
  expect_pixel(4, 4, kBlack);
  EXPECT_EQ(view.frame().x, 0);
  EXPECT_FALSE(view.finished());
  frame(view, 1);
  expect_pixel(40, 20, kWhite);
  EXPECT_EQ(view.frame().x, 40);
  EXPECT_EQ(view.frame().y, 20);
  EXPECT_TRUE(view.finished());

  // Hiding at the end: drawn at the target in that frame, gone in the next.
  view.move_to(0, 0, 1, true);
  frame(view, 1);
  expect_pixel(4, 4, kWhite);
  EXPECT_FALSE(view.is_visible());
  frame(view, 0.1);
  expect_pixel(4, 4, kBlack);
}

TEST_F(QbViewTest, AFadeWaitsWhileAMoveRuns) {
  QbImage view("view", atlas, 0, 0, 8, 8, kWhiteX, kWhiteY);
  view.set_visible(false);
  view.fade_in(1);
  view.move_to(40, 0, 0.5, false);
  frame(view, 0.25);
  expect_pixel(20, 4, kWhite);  // full fade factor while moving
  frame(view, 0.25);
  expect_pixel(40, 4, kWhite);  // the move ends; the fade is not applied in this frame
  frame(view, 0.375);
  expect_pixel(40, 4, grey(0.875));  // the fade kept its start time
  frame(view, 0.125);
  expect_pixel(40, 4, kWhite);
  EXPECT_FALSE(view.fading());
}

TEST_F(QbViewTest, HitTestingUsesMarginsInsertionOrderAndTheLastRenderedOrigin) {
  QbView root("root");
  QbImage* a = white("a", 10, 10, 20, 20);
  a->set_touchable(true);
  a->set_touch_margins(2, 3);
  QbImage* b = white("b", 20, 20, 20, 20);
  b->set_touchable(true);
  QbImage* hidden = white("hidden", 0, 40, 10, 10);
  hidden->set_touchable(true);
  hidden->set_visible(false);
  QbImage* untouchable = white("untouchable", 40, 0, 10, 10);
  QbView* bare = new QbView("bare");  // touchable, but neither image nor frame
  bare->set_touchable(true);
  QbView* framed = new QbView("framed", {50, 50, 5, 5});
  framed->set_touchable(true);
  QbView* group = new QbView("group", {20, 50, 0, 0});
  QbImage* inner = white("inner", 0, 0, 4, 4);
  inner->set_touchable(true);
  QbImage* absolute = white("absolute", 10, 0, 4, 4);
  absolute->set_touchable(true);
  absolute->set_absolute(true);
  group->add_child(inner);
  group->add_child(absolute);
  for (QbView* v : std::vector<QbView*>{a, b, hidden, untouchable, bare, framed, group}) {
    root.add_child(v);
  }

  // Before the first render every parent origin is (0, 0).
  EXPECT_EQ(root.hit_test(1, 1), inner);
  frame(root);
  EXPECT_EQ(root.hit_test(1, 1), nullptr);
  EXPECT_EQ(root.hit_test(21, 51), inner);
  // The absolute flag is for drawing only: the hit test adds the group's origin.
  EXPECT_EQ(root.hit_test(11, 1), nullptr);
  EXPECT_EQ(root.hit_test(31, 51), absolute);

  struct Case {
    float x, y;
    QbView* want;
  };
  const Case cases[] = {
      {8, 7, a},          // the margins widen the area, bounds inclusive
      {7.9f, 7, nullptr}, // just outside the left margin
      {8, 6.9f, nullptr}, // just outside the top margin
      {32, 33, a},        // bottom-right corner with margins, inside b too: a was added first
      {35, 35, b},        // b alone
      {5, 45, nullptr},   // hidden
      {45, 5, nullptr},   // not touchable
      {52, 52, framed},   // a frame without an image
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root.hit_test(c.x, c.y), c.want) << c.x << ", " << c.y;
  }
  root.set_visible(false);
  EXPECT_EQ(root.hit_test(35, 35), nullptr);
}

struct RecordingObserver : QbViewTouchObserver {
  void on_view_touched(QbView* view) override { touched.push_back(view); }
  std::vector<QbView*> touched;
};

TEST_F(QbViewTest, TouchBeganTellsTheObserverAndTheBaseTakesNoTouch) {
  QbView view("view", {0, 0, 10, 10});
  EXPECT_FALSE(view.touch_began(1, 1));  // no observer
  RecordingObserver observer;
  view.set_touch_observer(&observer);
  EXPECT_FALSE(view.touch_began(1, 1));
  EXPECT_FALSE(view.touch_moved(1, 1));
  EXPECT_FALSE(view.touch_ended(1, 1));
  ASSERT_EQ(observer.touched.size(), 1u);
  EXPECT_EQ(observer.touched[0], &view);
}

TEST_F(QbViewTest, FindViewIsPreOrderAndHeightTruncates) {
  QbView root("x");
  QbView* first = new QbView("first");
  QbView* deep = new QbView("y");
  first->add_child(deep);
  QbView* second = new QbView("y");
  root.add_child(first);
  root.add_child(second);
  root.add_child(new QbView("x"));
  EXPECT_EQ(root.find_view("x"), &root);
  EXPECT_EQ(root.find_view("y"), deep);
  EXPECT_EQ(root.find_view("z"), nullptr);
  EXPECT_EQ(deep->parent(), first);

  QbView bar("bar", {0, 0, 10, 43.9f});
  EXPECT_EQ(bar.height(), 43);
}

TEST_F(QbViewTest, FlashFadesInThenOutAndReportsDoneOneFrameAfterIt) {
  FlashView flash("flash", 0, 0, 64, 64, atlas);
  EXPECT_FALSE(flash.is_visible());
  ASSERT_EQ(flash.children().size(), 1u);
  EXPECT_EQ(flash.children()[0]->name(), "img_flash");
  frame(flash);
  expect_pixel(32, 32, kBlack);

  // Durations and steps the clock's doubles hold exactly.
  flash.start(0.125, 0.5);
  EXPECT_TRUE(flash.is_visible());
  struct Step {
    double advance;
    double level;  // of white, 0.6 at full strength
    bool done;
  };
  const Step steps[] = {
      {0, 0, false},       {0.0625, 0.3, false}, {0.0625, 0.6, false},  // fade-in ends
      {0.25, 0.6, false},                                                // fade-out starts
      {0.25, 0.3, false},  {0.25, 0, false},                             // vanishes
      {0, 0, true},                                                      // done, hidden
  };
  for (const Step& s : steps) {
    frame(flash, s.advance);
    SCOPED_TRACE(scene.now);
    expect_pixel(32, 32, grey(s.level));
    expect_pixel(0, 63, grey(s.level));  // the small patch covers the whole frame
    EXPECT_EQ(flash.is_done(), s.done);
  }
  EXPECT_FALSE(flash.is_visible());

  flash.start(0.125, 0.5);
  EXPECT_FALSE(flash.is_done());
  frame(flash, 0.125);
  frame(flash, 0.125);
  expect_pixel(32, 32, grey(0.6));
}

}  // namespace
