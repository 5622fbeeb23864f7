// test-labels: gl
#include "app/render/world_viewer_view.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::ScreenTestBed;

// The capture button's centre on a 320 x 480 viewport.
constexpr float kButtonX = 160, kButtonY = 456;

class WorldViewer : public ::testing::Test {
 protected:
  // The bed's first frame, with no elapsed time, runs before any touch or tracking event reaches
  // the screen.
  WorldViewer() : bed(320, 480), screen(&bed.host, &bed.session) { bed.frame(screen, 0); }

  void press() {
    screen.touch_began(kButtonX, kButtonY);
    screen.touch_ended(kButtonX, kButtonY);
  }
  // Frames of 1/32 s until the screen has heard that the flash is over; how long that took.
  double run_flash() {
    // n counts only the frames run here, so time spent before run_flash is not included.
    const int n = bed.frames_until(screen, [&] { return !screen.capture_view()->flash_running(); });
    return n / 32.0;
  }

  ScreenTestBed bed;
  WorldViewerView screen;
};

TEST_F(WorldViewer, CaptureIsUsableOnlyWhileTracking) {
  EXPECT_EQ(screen.name(), "world_viewer_view");
  EXPECT_EQ(screen.height(), 480 - 44);
  EXPECT_TRUE(screen.find_view("hint_share")->is_visible());
  EXPECT_FALSE(screen.find_view("hint_add")->is_visible());
  press();  // disabled until tracking is found
  EXPECT_TRUE(bed.session.requests.empty());

  screen.on_tracking_lost();
  EXPECT_FALSE(screen.tracking());
  EXPECT_FALSE(screen.find_view("btn_capture_snapshot")->is_visible());
  EXPECT_FALSE(screen.find_view("hint_share")->is_visible());
  press();
  EXPECT_TRUE(bed.session.requests.empty());

  screen.on_tracking_found();
  EXPECT_TRUE(screen.tracking());
  EXPECT_TRUE(screen.find_view("btn_capture_snapshot")->is_visible());
  EXPECT_TRUE(screen.find_view("hint_share")->is_visible());
  press();
  // Only the press made after tracking is found reaches the session, and it asks for "share".
  EXPECT_EQ(bed.session.requests, (std::vector<std::string>{"share"}));
}

TEST_F(WorldViewer, AFileReadyBeforeTheFlashEndsIsSharedOneFrameAfterIt) {
  screen.on_tracking_found();
  press();
  // The path is ready right after the press, long before the flash ends, yet sharing still waits
  // for on_capture_flash_done.
  bed.session.promises[0].set_value("/tmp/share_screenshot.jpg");
  // 0.1 s in and 0.5 s out, seen a few frames late.
  const double seconds = run_flash();
  // 0.6 s is the whole flash; up to five frames of 1/32 s may pass before the view reports it
  // done.
  EXPECT_GE(seconds, 0.6);
  EXPECT_LE(seconds, 0.6 + 5 / 32.0);
  // The ready path is taken in update, so the share happens one frame after the flash has
  // finished.
  EXPECT_TRUE(bed.host.shares.empty());
  bed.frame(screen, 1.0 / 32);
  ASSERT_EQ(bed.host.shares.size(), 1u);
  EXPECT_EQ(bed.host.shares[0].uri, "");
  EXPECT_EQ(bed.host.shares[0].path, "/tmp/share_screenshot.jpg");
  EXPECT_EQ(bed.host.shares[0].text, "Cool Blockterra world placed in reality!");
  // A further frame must not share again, because the ready path was taken once.
  bed.frame(screen, 1.0 / 32);
  EXPECT_EQ(bed.host.shares.size(), 1u);
  EXPECT_FALSE(screen.share_pending());
}

TEST_F(WorldViewer, ASlowFileIsSharedInTheFirstFrameItIsReady) {
  screen.on_tracking_found();
  press();
  run_flash();
  // These five frames come after the flash with no file yet, so nothing is shared and the request
  // stays pending.
  for (int i = 0; i < 5; ++i) bed.frame(screen, 1.0 / 32);
  EXPECT_TRUE(bed.host.shares.empty());
  bed.session.promises[0].set_value("/tmp/share_screenshot.jpg");
  bed.frame(screen, 1.0 / 32);
  EXPECT_EQ(bed.host.shares.size(), 1u);

  // The next capture asks again and shares its own picture.
  press();
  // Each press adds its own promise to the session, so the second capture resolves promises[1].
  ASSERT_EQ(bed.session.promises.size(), 2u);
  bed.session.promises[1].set_value("/tmp/second.jpg");
  run_flash();
  bed.frame(screen, 1.0 / 32);
  ASSERT_EQ(bed.host.shares.size(), 2u);
  EXPECT_EQ(bed.host.shares[1].path, "/tmp/second.jpg");
}

TEST_F(WorldViewer, APictureThatCouldNotBeWrittenIsNotShared) {
  screen.on_tracking_found();
  press();
  // The write failed: the promise holds an exception instead of a path.
  bed.session.promises[0].set_exception(
      std::make_exception_ptr(std::runtime_error("could not write")));
  ::testing::internal::CaptureStderr();
  run_flash();
  bed.frame(screen, 1.0 / 32);
  // The error text goes to stderr, no share is made, and the pending state is still cleared.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not write"), std::string::npos);
  EXPECT_TRUE(bed.host.shares.empty());
  EXPECT_FALSE(screen.share_pending());
}

}  // namespace
