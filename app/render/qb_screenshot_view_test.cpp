// test-labels: gl
#include "app/render/qb_screenshot_view.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/render/testing/fake_screen_host.h"
#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::CaptureAtlases;
using gl::testing::FakeUIHost;
using gl::testing::OverlayScene;
using Pixel = std::array<int, 4>;

struct RecordingObserver : QbScreenshotViewObserver {
  void on_capture_pressed() override { events.push_back("pressed"); }
  void on_capture_flash_done() override { events.push_back("flash done"); }
  std::vector<std::string> events;
};

// Compares all four frame fields exactly; a failed ASSERT returns from this helper only, so the
// caller carries on.
void expect_frame(const QbView* view, float x, float y, float w, float h) {
  ASSERT_NE(view, nullptr);
  SCOPED_TRACE(view->name());
  EXPECT_EQ(view->frame().x, x);
  EXPECT_EQ(view->frame().y, y);
  EXPECT_EQ(view->frame().w, w);
  EXPECT_EQ(view->frame().h, h);
}

TEST(QbScreenshotView, TreeIsLaidOutOnTheHostsViewport) {
  OverlayScene scene(8, 8);
  CaptureAtlases atlases;
  struct Case {
    int width, height;
    float footer, button_x, button_w, button_h, hint_x, hint_w, hint_h, flash_h, s;
  };
  // bx = (W - 102 S) div 2, hx = (bx - 91 S) div 2.
  const Case cases[] = {
      {320, 480, 56, 109, 102, 42, 9, 91, 36, 431, 1},
      {640, 1136, 112, 218, 204, 84, 18, 182, 72, 1038, 2},
      {750, 1334, 112, 273, 204, 84, 45, 182, 72, 1236, 2},
  };
  // Each width builds a fresh host and view, so one case's layout cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    FakeUIHost host;
    host.width = c.width;
    host.height = c.height;
    host.ui2 = atlases.ui2;
    host.ui3 = atlases.ui3;
    // The frame 1, 2, 3, 4 has nothing to do with the viewport, which shows that the children are
    // placed from the host's size and not from the view's frame.
    QbScreenshotView view("capture", 1, 2, 3, 4, &host);
    EXPECT_FALSE(view.has_frame());  // kept, but not as an explicit frame
    EXPECT_EQ(view.frame().w, 3);
    EXPECT_TRUE(view.is_touchable());
    ASSERT_EQ(view.children().size(), 2u);
    EXPECT_EQ(view.children()[0]->name(), "flash_view");  // under the footer
    EXPECT_EQ(view.children()[1]->name(), "screenshot_footer");

    QbView* flash = view.find_view("flash_view");
    // The flash's first child carries the ui2 picture and the flash's size; 431 = 480 - 49 on the
    // smallest viewport.
    expect_frame(flash->children()[0], 0, 0, static_cast<float>(c.width), c.flash_h);
    EXPECT_EQ(flash->children()[0]->texture(), atlases.ui2);
    QbView* footer = view.find_view("screenshot_footer");
    // The footer sits on the bottom edge: on 640 x 1136 it is 112 high at y 1024.
    expect_frame(footer, 0, c.height - c.footer, static_cast<float>(c.width), c.footer);
    EXPECT_EQ(footer->texture_rect().w, 2);
    EXPECT_EQ(footer->texture_rect().h, 112);
    QbView* button = view.find_view("btn_capture_snapshot");
    expect_frame(button, c.button_x, 12 * c.s, c.button_w, c.button_h);
    EXPECT_TRUE(button->is_touchable());
    expect_frame(view.find_view("hint_share"), c.hint_x, 13 * c.s, c.hint_w, c.hint_h);
    expect_frame(view.find_view("hint_add"), c.width - c.hint_w - c.hint_x, 13 * c.s, c.hint_w,
                 c.hint_h);
    EXPECT_EQ(button->texture_rect().x, 93);
    EXPECT_EQ(button->texture_rect().y, 340);
    EXPECT_EQ(view.find_view("hint_share")->texture_rect().x, 510);
    EXPECT_EQ(view.find_view("hint_add")->texture_rect().x, 693);
    EXPECT_FALSE(view.find_view("hint_share")->is_visible());
    EXPECT_FALSE(view.find_view("hint_add")->is_visible());
    EXPECT_FALSE(view.capture_enabled());
  }
}

// A 320 x 480 host screen with the capture view as its child, so touches and updates reach the
// view through the host.
class CaptureWidget : public ::testing::Test {
 protected:
  CaptureWidget() : scene(320, 480) {
    host.width = 320;
    host.height = 480;
    host.ui2 = atlases.ui2;
    host.ui3 = atlases.ui3;
    screen = std::make_unique<TervalaUIView>(&host, "host");
    capture = new QbScreenshotView("capture", 0, 0, 320, 480, &host);
    capture->set_observer(&observer);
    screen->add_child(capture);
  }

  void frame(double advance = 0) {
    scene.clear_and_advance(advance);
    screen->update(1.0 / 32);
    scene.read_back();
  }

  // The button: x 109..210, y 436..477 on a 320 x 480 viewport.
  void press() {
    // The point 160, 456 lies inside the button on 320 x 480: x from 109, width 102, and y from
    // 424 + 12 = 436 to 477.
    screen->touch_began(160, 456);
    screen->touch_ended(160, 456);
  }

  OverlayScene scene;
  CaptureAtlases atlases;
  FakeUIHost host;
  RecordingObserver observer;
  std::unique_ptr<TervalaUIView> screen;
  QbScreenshotView* capture;
};

TEST_F(CaptureWidget, FooterButtonAndHintShowTheirAtlasPictures) {
  capture->set_hint(1);
  capture->set_capture_enabled(true);
  frame();
  const Pixel green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
  // Red, green, blue and yellow are the button, footer, share and add pictures of the test
  // atlases.
  EXPECT_EQ(scene.pixel(160, 456), red);
  // The corners 109, 436 and 210, 477 are inside the button; one pixel left of or above them is
  // footer.
  EXPECT_EQ(scene.pixel(109, 436), red);
  EXPECT_EQ(scene.pixel(210, 477), red);
  EXPECT_EQ(scene.pixel(108, 436), green);
  EXPECT_EQ(scene.pixel(160, 435), green);
  EXPECT_EQ(scene.pixel(50, 450), blue);    // "hint_share": x 9..99, y 437..472
  EXPECT_EQ(scene.pixel(260, 450), green);  // "hint_add" hidden
  EXPECT_EQ(scene.pixel(5, 424), green);    // the footer strip spans the width
  EXPECT_EQ(scene.pixel(319, 479), green);
  // Row 423 is just above the 56-pixel footer, which starts at 480 - 56 = 424.
  EXPECT_EQ(scene.pixel(160, 423), black);  // the camera view above it
  EXPECT_EQ(scene.pixel(160, 200), black);  // no flash yet

  capture->set_hint(2);
  // Mode 7 matches no case, so the add hint chosen by mode 2 stays shown.
  capture->set_hint(7);  // no such hint: nothing changes
  frame();
  EXPECT_EQ(scene.pixel(50, 450), green);
  EXPECT_EQ(scene.pixel(260, 450), (Pixel{255, 255, 0, 255}));

  // The press fires on the way down, and the button shows its highlight while held.
  screen->touch_began(160, 456);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"pressed"}));
  frame();
  // The 0.5 grey highlight halves the red button while it is held.
  EXPECT_EQ(scene.pixel(160, 456), (Pixel{128, 0, 0, 255}));
  screen->touch_ended(160, 456);
  frame(0.125);
  EXPECT_EQ(scene.pixel(160, 456), red);
  // The flash at full strength over the camera view, under the footer.
  for (const auto& [x, y] : {std::pair{160, 200}, std::pair{0, 0}, std::pair{319, 423}}) {
    const Pixel p = scene.pixel(x, y);
    // Only the colour channels are compared; the points are the flash's top-left corner, a middle
    // point and its bottom-right pixel just above the footer.
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{153, 153, 153}));
  }
}

TEST_F(CaptureWidget, PressesWhileDisabledOrFlashingAreIgnored) {
  capture->set_hint(1);
  frame();
  // capture_enabled_ starts false, so on_view_touched drops the press.
  press();  // not enabled yet
  EXPECT_TRUE(observer.events.empty());
  EXPECT_FALSE(capture->flash_running());

  capture->set_capture_enabled(false);
  EXPECT_FALSE(capture->find_view("btn_capture_snapshot")->is_visible());
  EXPECT_FALSE(capture->find_view("hint_share")->is_visible());
  // The hidden button is not hit, so the touch reaches no view at all.
  EXPECT_EQ(screen->hit_test(160, 456), nullptr);

  capture->set_capture_enabled(true);
  EXPECT_TRUE(capture->find_view("hint_share")->is_visible());
  press();
  // The second press meets flash_running_ and is dropped without a second event.
  press();  // during the flash
  EXPECT_EQ(observer.events, (std::vector<std::string>{"pressed"}));
  EXPECT_TRUE(capture->flash_running());
  EXPECT_TRUE(capture->find_view("hint_share")->fading());  // the hint goes at the first capture

  // 40 frames of 1/32 s make 1.25 s, well over the default 0.1 + 0.4 s flash; the loop stops as
  // soon as render reports the end.
  for (int i = 0; i < 40 && capture->flash_running(); ++i) frame(1.0 / 32);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"pressed", "flash done"}));
  EXPECT_FALSE(capture->find_view("hint_share")->is_visible());
  frame(1.0 / 32);
  EXPECT_EQ(observer.events.size(), 2u);  // told once

  // After the flash a press starts a new one; enabling again brings the hint back.
  press();
  // flash_running_ was cleared in render, so a new press starts another flash.
  EXPECT_EQ(observer.events.size(), 3u);
  EXPECT_TRUE(capture->flash_running());
  // set_capture_enabled shows current_hint_ again even though it faded out.
  capture->set_capture_enabled(true);
  EXPECT_TRUE(capture->find_view("hint_share")->is_visible());
}

TEST(PendingScreenshot, ThePathComesOnceAfterBothTheFlashAndTheFileAndFailuresEndTheWait) {
  struct Case {
    const char* what;
    bool file_first;
  };
  // Both orders of flash end and file arrival must yield the path exactly once.
  for (const Case& c : {Case{"file first", true}, Case{"flash first", false}}) {
    SCOPED_TRACE(c.what);
    std::promise<std::string> file;
    PendingScreenshot wait;
    EXPECT_FALSE(wait.take_ready());  // nothing asked for
    wait.on_capture_pressed(file.get_future().share());
    EXPECT_TRUE(wait.pending());
    if (c.file_first) {
      file.set_value("/tmp/a.jpg");
    } else {
      wait.on_flash_done();
    }
    EXPECT_FALSE(wait.take_ready());
    if (c.file_first) {
      wait.on_flash_done();
    } else {
      file.set_value("/tmp/a.jpg");
    }
    EXPECT_EQ(wait.take_ready(), std::optional<std::string>("/tmp/a.jpg"));
    EXPECT_FALSE(wait.pending());
    // pending_ was cleared, so the same path is not handed out twice.
    EXPECT_FALSE(wait.take_ready());
  }

  // A new capture replaces the picture waited for and waits for its own flash.
  std::promise<std::string> first, second;
  PendingScreenshot wait;
  wait.on_capture_pressed(first.get_future().share());
  // This flash belongs to the first capture; the second press resets flash_done_.
  wait.on_flash_done();
  wait.on_capture_pressed(second.get_future().share());
  first.set_value("first");
  second.set_value("second");
  // Both files are ready, but the second capture's flash is not over.
  EXPECT_FALSE(wait.take_ready());
  wait.on_flash_done();
  EXPECT_EQ(wait.take_ready(), std::optional<std::string>("second"));

  // A file that could not be written ends the wait with a line on stderr.
  std::promise<std::string> failed;
  wait.on_capture_pressed(failed.get_future().share());
  wait.on_flash_done();
  // set_exception makes get throw the runtime_error inside take_ready.
  failed.set_exception(std::make_exception_ptr(std::runtime_error("disk full")));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(wait.take_ready());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk full"), std::string::npos);
  // The failure ends the wait, as pending_ is cleared before get.
  EXPECT_FALSE(wait.pending());

  // An empty future is never ready.
  wait.on_capture_pressed({});
  wait.on_flash_done();
  // A default future is not valid, so take_ready returns before polling and the wait stays
  // pending.
  EXPECT_FALSE(wait.take_ready());
  EXPECT_TRUE(wait.pending());
}

}  // namespace
