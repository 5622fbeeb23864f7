// test-labels: gl threads
#include "app/render/screenshot_grabber.h"

#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/render/camera_feed_gfx.h"
#include "app/render/image_writer.h"
#include "app/render/renderer.h"
#include "app/render/testing/gl_test_scene.h"
#include "app/render/testing/jpeg_picture.h"
#include "platform/gl_context.h"
#include "platform/testing/recording_analytics_sink.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using render_testing::JpegPicture;
using render_testing::near_colour;
using render_testing::read_jpeg_picture;

constexpr auto kDeadline = std::chrono::seconds(60);

// A portrait viewport of 48 x 64 pixels showing a landscape 64 x 48 camera frame.
constexpr int kScreenWidth = 48, kScreenHeight = 64;
constexpr int kVideoWidth = kScreenHeight, kVideoHeight = kScreenWidth;

std::string wait_for_path(const std::shared_future<std::string>& future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "the screenshot was not written in time";
    return "";
  }
  return future.get();
}

void join_writers() {
  auto joined = std::async(std::launch::async, [] { join_image_writers(); });
  ASSERT_EQ(joined.wait_for(kDeadline), std::future_status::ready);
}

bool ready(const std::shared_future<std::string>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A camera frame (BGRA, rows top first) of four flat quadrants: red, green / blue, yellow.
std::vector<unsigned char> quadrant_frame(int width, int height) {
  const std::array<std::array<unsigned char, 3>, 4> rgb{
      {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {230, 230, 20}}};
  std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& c = rgb[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      unsigned char* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
  }
  return bgra;
}

// The app's frame as the session drives the grabber: camera capture, the camera image drawn,
// the GL capture.
class GrabberFrames : public ::testing::Test {
 protected:
  GrabberFrames() : scene(kScreenWidth, kScreenHeight) {
    renderer.init(kScreenWidth, kScreenHeight, 1.0);
    feed.init({VEXEL_VIDEO_BGRA, kVideoWidth, kVideoHeight, kScreenWidth, kScreenHeight, 0, 0});
  }

  void frame(ScreenshotGrabber& grabber, int orientation = 0) {
    grabber.capture_camera_frame(camera.data(), kVideoWidth, kVideoHeight, orientation);
    renderer.clear();
    feed.upload(camera.data(), kVideoWidth, kVideoHeight);
    feed.draw();
    grabber.capture_gl_frame(renderer, orientation);
  }

  util::testing::TempDirectory dir;
  platform::RecordingAnalyticsSink analytics;
  gl::testing::GlTestScene scene;
  Renderer renderer;
  CameraFeedGFX feed;
  std::vector<unsigned char> camera = quadrant_frame(kVideoWidth, kVideoHeight);
};

// Both files of a pair show the screen the way the device is held: upright in portrait (0),
// upside down (1), on its side with the screen's top at the left (2) or at the right (3). The
// expected picture is looked up in the screen as read back, point by point.
TEST_F(GrabberFrames, BothFilesOfAPairAreTurnedToTheDeviceOrientation) {
  struct Case {
    int orientation;
    int width, height;
    // The screen pixel (x, y from the top left) that the picture shows at (px, py).
    std::array<int, 2> (*screen_point)(int px, int py);
  };
  const Case cases[] = {
      {0, kScreenWidth, kScreenHeight,
       [](int px, int py) {
         return std::array<int, 2>{px, py};
       }},
      {1, kScreenWidth, kScreenHeight,
       [](int px, int py) {
         return std::array<int, 2>{kScreenWidth - 1 - px, kScreenHeight - 1 - py};
       }},
      {2, kScreenHeight, kScreenWidth,
       [](int px, int py) {
         return std::array<int, 2>{kScreenWidth - 1 - py, px};
       }},
      {3, kScreenHeight, kScreenWidth,
       [](int px, int py) {
         return std::array<int, 2>{py, kScreenHeight - 1 - px};
       }},
  };
  renderer.clear();
  feed.upload(camera.data(), kVideoWidth, kVideoHeight);
  feed.draw();
  scene.read_back();

  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    ScreenshotGrabber grabber(dir.path());
    auto future = grabber.request_screenshot();
    frame(grabber, c.orientation);
    const std::string content = wait_for_path(future);
    join_writers();
    ASSERT_EQ(grabber.taken_screenshots().size(), 2u);
    EXPECT_EQ(grabber.taken_screenshots()[1], content);
    for (const std::string& path : grabber.taken_screenshots()) {
      SCOPED_TRACE(path);
      const JpegPicture picture = read_jpeg_picture(path);
      ASSERT_EQ(picture.width, c.width);
      ASSERT_EQ(picture.height, c.height);
      // The middle of each quadrant of the picture, clear of the seams JPEG blurs.
      for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
          const int px = c.width / 4 + qx * c.width / 2, py = c.height / 4 + qy * c.height / 2;
          const std::array<int, 2> s = c.screen_point(px, py);
          const std::array<int, 4> shown = scene.pixel(s[0], s[1]);
          EXPECT_TRUE(near_colour(picture.at(px, py), {shown[0], shown[1], shown[2]}))
              << "picture (" << px << ", " << py << ") against screen (" << s[0] << ", " << s[1]
              << ")";
        }
      }
    }
    grabber.discard_screenshots();
  }
}

std::string numbered(const std::string& directory, int n, bool with_content) {
  return directory + "/screenshot" + std::to_string(n) + (with_content ? "_with_content" : "") +
         ".jpg";
}

// Reads N back from a path made by numbered().
int number_of(const std::string& directory, const std::string& path) {
  const std::string prefix = directory + "/screenshot";
  if (path.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::stoi(path.substr(prefix.size()));
}

// Every request made before a frame gets that frame's pair; a request made while earlier files
// are still being written waits for its own frame. Eight writes lap the pool of five.
TEST_F(GrabberFrames, RequestsInFlightEachGetTheirOwnFramesPair) {
  ScreenshotGrabber grabber(dir.path());
  auto replaced = grabber.request_screenshot();
  auto first = grabber.request_screenshot();
  frame(grabber);
  std::vector<std::shared_future<std::string>> futures{first};
  for (int i = 0; i < 3; ++i) {
    futures.push_back(grabber.request_screenshot());
    frame(grabber);
  }
  const std::vector<std::string>& taken = grabber.taken_screenshots();
  ASSERT_EQ(taken.size(), 8u);
  EXPECT_EQ(wait_for_path(replaced), wait_for_path(first));
  const int base = number_of(dir.path(), taken[0]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(taken[2 * i], numbered(dir.path(), base + i, false));
    EXPECT_EQ(taken[2 * i + 1], numbered(dir.path(), base + i, true));
    EXPECT_EQ(wait_for_path(futures[i]), taken[2 * i + 1]);
  }
  join_writers();
  // The number of the replaced request is never used.
  EXPECT_FALSE(util::file_exists(numbered(dir.path(), base - 1, false)));
  EXPECT_FALSE(util::file_exists(numbered(dir.path(), base - 1, true)));
  EXPECT_EQ(dir.entries().size(), 8u);
  for (const std::string& path : taken) EXPECT_EQ(read_jpeg_picture(path).width, kScreenWidth);

  // One event per frame that had requests.
  int events = 0;
  for (const auto& hit : analytics.hits()) {
    if (hit.kind == "event" && hit.fields.at("category") == "Screenshot captured") ++events;
  }
  EXPECT_EQ(events, 4);

  // Numbers go on across a discard and across grabbers.
  grabber.discard_screenshots();
  ScreenshotGrabber other(dir.path());
  other.request_screenshot();
  frame(other);
  EXPECT_EQ(number_of(dir.path(), other.taken_screenshots().at(0)), base + 4);
  join_writers();
}

// A numbered and a share request before one frame: the pair comes from that frame, the share
// picture from the next; it is not listed, and a new one replaces the old file.
TEST_F(GrabberFrames, AShareRequestWaitsForTheFrameAfterANumberedOne) {
  ScreenshotGrabber grabber(dir.path());
  EXPECT_EQ(grabber.share_path(), dir.path() + "/share_screenshot.jpg");
  auto pair = grabber.request_screenshot();
  auto share = grabber.request_share_screenshot();
  frame(grabber);
  wait_for_path(pair);
  join_writers();
  EXPECT_FALSE(ready(share));
  EXPECT_FALSE(util::file_exists(grabber.share_path()));
  frame(grabber);
  EXPECT_EQ(wait_for_path(share), grabber.share_path());
  EXPECT_EQ(grabber.taken_screenshots().size(), 2u);

  join_writers();
  util::testing::write_text_file(grabber.share_path(), "old picture");
  auto again = grabber.request_share_screenshot();
  frame(grabber, 2);
  EXPECT_EQ(wait_for_path(again), grabber.share_path());
  EXPECT_EQ(read_jpeg_picture(grabber.share_path()).width, kScreenHeight);
  EXPECT_EQ(dir.entries().size(), 3u);
}

// A camera frame of one colour (BGRA).
std::vector<unsigned char> flat_frame(const std::array<unsigned char, 3>& rgb) {
  std::vector<unsigned char> bgra(static_cast<std::size_t>(kVideoWidth) * kVideoHeight * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = rgb[2];
    bgra[i + 1] = rgb[1];
    bgra[i + 2] = rgb[0];
    bgra[i + 3] = 255;
  }
  return bgra;
}

// Requests made while the view shows the creation are taken from the first frame whose scene
// holds it, both files of a pair from that one frame; a share request waits behind the pair.
// Requests made while the view shows none are taken from the next frame, whatever it holds.
TEST_F(GrabberFrames, RequestsMadeWhileTheCreationShowsWaitForAFrameThatHoldsIt) {
  struct Frame {
    bool world;
    std::array<unsigned char, 3> rgb;
  };
  const Frame shown{true, {230, 20, 20}}, lost{false, {20, 20, 230}}, back{true, {20, 230, 20}},
      next{true, {230, 230, 20}}, plain{false, {20, 230, 230}};
  ScreenshotGrabber grabber(dir.path());
  const auto run = [&](const Frame& f) {
    camera = flat_frame(f.rgb);
    grabber.begin_frame(f.world);
    frame(grabber);
  };
  const auto shows = [&](const std::string& path, const Frame& f) {
    const JpegPicture picture = read_jpeg_picture(path);
    return picture.width > 0 && near_colour(picture.at(picture.width / 2, picture.height / 2),
                                            {f.rgb[0], f.rgb[1], f.rgb[2]});
  };

  run(shown);
  auto pair = grabber.request_screenshot();
  auto share = grabber.request_share_screenshot();
  run(lost);
  run(lost);
  join_writers();
  EXPECT_TRUE(grabber.taken_screenshots().empty());
  EXPECT_FALSE(ready(pair));
  EXPECT_FALSE(ready(share));
  run(back);
  EXPECT_EQ(wait_for_path(pair), grabber.taken_screenshots().at(1));
  join_writers();
  EXPECT_FALSE(ready(share));
  for (const std::string& path : grabber.taken_screenshots()) {
    EXPECT_TRUE(shows(path, back)) << path;
  }
  run(next);
  EXPECT_TRUE(shows(wait_for_path(share), next));

  run(lost);
  auto unseen = grabber.request_screenshot();
  run(plain);
  EXPECT_TRUE(shows(wait_for_path(unseen), plain));
  join_writers();
  EXPECT_TRUE(shows(grabber.taken_screenshots().at(2), plain));

  // Tracking that stays lost still answers the button, with what the camera shows.
  run(shown);
  auto stays_lost = grabber.request_screenshot();
  for (int i = 1; i < ScreenshotGrabber::kMaxFramesWaitingForCreation; ++i) run(lost);
  join_writers();
  EXPECT_FALSE(ready(stays_lost));
  run(lost);
  EXPECT_TRUE(shows(wait_for_path(stays_lost), lost));
}

// Discarding removes every file, also those still being written, and requests not captured
// yet never get an answer.
TEST_F(GrabberFrames, DiscardRemovesEveryFileAndForgetsTheRequests) {
  ScreenshotGrabber grabber(dir.path());
  auto written = grabber.request_screenshot();
  frame(grabber);
  wait_for_path(written);
  // Its writes may be running or done when the discard comes: either way no file stays.
  grabber.request_share_screenshot();
  frame(grabber);
  grabber.request_screenshot();
  frame(grabber);
  auto share = grabber.request_share_screenshot();
  auto pair = grabber.request_screenshot();
  grabber.discard_screenshots();
  EXPECT_TRUE(grabber.taken_screenshots().empty());
  frame(grabber);
  join_writers();
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_TRUE(grabber.taken_screenshots().empty());
  EXPECT_FALSE(ready(share));
  EXPECT_FALSE(ready(pair));
  EXPECT_TRUE(ready(written));

  // Discarding with nothing taken is harmless.
  ScreenshotGrabber fresh(dir.path());
  fresh.discard_screenshots();
}

// Pictures that cannot be written or read back: reported on the error stream and through the
// futures, never as a path, and no file is left behind.
TEST_F(GrabberFrames, FailuresReachTheFuturesAsErrors) {
  ScreenshotGrabber missing(dir.file("missing"));
  auto pair = missing.request_screenshot();
  auto share = missing.request_share_screenshot();
  ::testing::internal::CaptureStderr();
  frame(missing);
  frame(missing);
  ASSERT_EQ(pair.wait_for(kDeadline), std::future_status::ready);
  ASSERT_EQ(share.wait_for(kDeadline), std::future_status::ready);
  join_writers();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THROW(pair.get(), std::runtime_error);
  EXPECT_THROW(share.get(), std::runtime_error);
  for (const std::string& path : missing.taken_screenshots()) {
    EXPECT_NE(err.find("Error writing image " + path), std::string::npos) << err;
  }
  EXPECT_TRUE(dir.entries().empty());

  // No render buffer bound: the frame cannot be read back.
  ScreenshotGrabber grabber(dir.path());
  auto unreadable = grabber.request_share_screenshot();
  gl::extensions().bind_framebuffer(GL_FRAMEBUFFER_OES, 0);
  ::testing::internal::CaptureStderr();
  grabber.capture_gl_frame(renderer, 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error capturing screenshot"),
            std::string::npos);
  scene.context().bind_framebuffer();
  ASSERT_TRUE(ready(unreadable));
  EXPECT_THROW(unreadable.get(), std::runtime_error);
  frame(grabber);
  join_writers();
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ScreenshotTargetSize, TheLongerSideBecomes960) {
  struct Case {
    int width, height, target_width, target_height;
  };
  const Case cases[] = {{1280, 720, 960, 540}, {720, 1280, 540, 960}, {960, 960, -1, -1},
                        {961, 961, 960, 960},  {640, 480, -1, -1},    {3000, 7, 960, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(screenshot_target_size(c.width, c.height),
              std::make_pair(c.target_width, c.target_height))
        << c.width << "x" << c.height;
  }
}

// A large camera frame is scaled before it is turned.
TEST(ScreenshotGrabber, LargeCameraFramesAreScaledThenTurned) {
  util::testing::TempDirectory dir;
  const std::vector<unsigned char> camera = quadrant_frame(1280, 720);
  for (int orientation : {2, 0}) {
    ScreenshotGrabber grabber(dir.path());
    grabber.request_screenshot();
    grabber.capture_camera_frame(camera.data(), 1280, 720, orientation);
    join_writers();
    ASSERT_EQ(grabber.taken_screenshots().size(), 1u);
    const JpegPicture picture = read_jpeg_picture(grabber.taken_screenshots()[0]);
    EXPECT_EQ(picture.width, orientation == 2 ? 960 : 540);
    EXPECT_EQ(picture.height, orientation == 2 ? 540 : 960);
    grabber.discard_screenshots();
  }
}

}  // namespace
