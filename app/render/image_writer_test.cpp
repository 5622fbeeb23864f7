// test-labels: threads
#include "app/render/image_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/render/testing/jpeg_picture.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

using render_testing::JpegPicture;
using render_testing::near_colour;
using render_testing::read_jpeg_picture;
using Pixels = std::vector<std::uint32_t>;

// Upper bound on every wait, so a stuck pool fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(30);

TEST(RotateImage, TurnsEachWayAndKeepsTheBufferWhenTheCountStays) {
  // 3 x 2, rows top first:  1 2 3
  //                         4 5 6
  const Pixels source{1, 2, 3, 4, 5, 6};
  struct Case {
    int rotation;
    int width, height;
    Pixels expected;
  };
  const Case cases[] = {
      {kRotateHalf, 3, 2, {6, 5, 4, 3, 2, 1}},
      {kRotateCounterClockwise, 2, 3, {3, 6, 2, 5, 1, 4}},
      {kRotateClockwise, 2, 3, {4, 1, 5, 2, 6, 3}},
  };
  // Starts as 6 x 1, and every turn keeps 6 pixels, so the buffer pointer must not change.
  vision::Image<std::uint32_t> turned(6, 1);
  const std::uint32_t* buffer = turned.data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    rotate_image(vision::ImageSlice<const std::uint32_t>(source.data(), 3, 2), turned, c.rotation);
    ASSERT_EQ(turned.width, c.width);
    ASSERT_EQ(turned.height, c.height);
    EXPECT_EQ(Pixels(turned.data, turned.data + 6), c.expected);
    EXPECT_EQ(turned.data, buffer);
  }
  // kRotateNone is not a turn and throws.
  EXPECT_THROW(rotate_image(vision::ImageSlice<const std::uint32_t>(source.data(), 3, 2), turned,
                            kRotateNone),
               std::invalid_argument);
}

// A strided source: only the first width pixels of each row are the picture.
TEST(RotateImage, ReadsAStridedSourceRowByRow) {
  // Stride 3 with width 2, so the 99s are padding. Rows 1 2 / 3 4 turned clockwise give 3 1 / 4 2.
  const Pixels source{1, 2, 99, 3, 4, 99};
  vision::Image<std::uint32_t> turned;
  rotate_image(vision::ImageSlice<const std::uint32_t>(source.data(), 2, 2, 3), turned,
               kRotateClockwise);
  EXPECT_EQ(Pixels(turned.data, turned.data + 4), (Pixels{3, 1, 4, 2}));
}

// A w x h picture whose left half is red and right half blue, 4 bytes a pixel in the given
// byte order (offsets of red and blue).
std::shared_ptr<std::vector<unsigned char>> halves(int w, int h, int red_at, int blue_at) {
  // Only the red or blue byte is set and the rest stay 0; with w = 40, columns 0 to 19 are red.
  auto px = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &(*px)[(static_cast<std::size_t>(y) * w + x) * 4];
      p[x < w / 2 ? red_at : blue_at] = 255;
    }
  }
  return px;
}

TEST(WriteImageJob, ScalesThenTurnsThenEncodesInTheGivenByteOrder) {
  util::testing::TempDirectory dir;
  struct Case {
    int colour_space, red_at, blue_at, rotation;
    int width, height;      // of the written picture
    bool split_top_bottom;  // else left and right
    bool first_is_red;      // the top or left half
  };
  // Each job scales 40 x 20 to 20 x 10, then turns. Clockwise sends the left half to the top,
  // counter-clockwise sends it to the bottom, and a half turn sends it to the right; a quarter
  // turn gives 10 x 20. The BGRX cases put red at byte 2 to check that the byte order reaches the
  // encoder.
  const Case cases[] = {
      {JCS_EXT_BGRX, 2, 0, kRotateNone, 20, 10, false, true},
      {JCS_EXT_RGBX, 0, 2, kRotateClockwise, 10, 20, true, true},
      {JCS_EXT_BGRX, 2, 0, kRotateCounterClockwise, 10, 20, true, false},
      {JCS_EXT_RGBX, 0, 2, kRotateHalf, 20, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    ImageWriteJob job;
    job.path = dir.file("picture.jpg");
    job.rotation = c.rotation;
    job.width = 40;
    job.height = 20;
    job.target_width = 20;
    job.target_height = 10;
    job.pixels = halves(40, 20, c.red_at, c.blue_at);
    job.colour_space = c.colour_space;
    bool told = false;
    job.completion = [&](bool written) { told = written; };
    ASSERT_TRUE(write_image_job(job));
    EXPECT_TRUE(told);
    const JpegPicture picture = read_jpeg_picture(job.path);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    // Sampled away from the seam.
    const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255};
    const auto first = c.split_top_bottom ? picture.at(5, 2) : picture.at(2, 5);
    const auto second = c.split_top_bottom ? picture.at(5, 17) : picture.at(17, 5);
    EXPECT_TRUE(near_colour(first, c.first_is_red ? red : blue));
    EXPECT_TRUE(near_colour(second, c.first_is_red ? blue : red));
  }
  // Four writes to one path leave just that file, with nothing else beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
}

// A full disk, a missing folder or pixels that are not there: reported on the error stream
// and to the completion, and nothing is left under the final name or beside it.
TEST(WriteImageJob, FailuresAreReportedAndLeaveNoFile) {
  util::testing::TempDirectory dir;
  struct Case {
    std::string path;
    bool with_pixels;
  };
  // /dev/full fails every write for lack of space, the missing folder cannot hold the file, and a
  // job without pixels fails before encoding.
  const Case cases[] = {
      {"/dev/full", true},
      {dir.file("missing/picture.jpg"), true},
      {dir.file("picture.jpg"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ImageWriteJob job;
    job.path = c.path;
    job.width = 8;
    job.height = 8;
    if (c.with_pixels) job.pixels = halves(8, 8, 0, 2);
    job.colour_space = JCS_EXT_RGBX;
    // -1 tells a completion that was never called apart from one told false.
    int told = -1;
    job.completion = [&](bool written) { told = written ? 1 : 0; };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(write_image_job(job));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error writing image " + c.path), std::string::npos) << err;
    EXPECT_EQ(told, 0);
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WriteImageJob, AThrowingCompletionIsReportedNotFatal) {
  util::testing::TempDirectory dir;
  ImageWriteJob job;
  job.path = dir.file("picture.jpg");
  job.width = job.height = 8;
  job.pixels = halves(8, 8, 0, 2);
  job.colour_space = JCS_EXT_RGBX;
  job.completion = [](bool) { throw std::runtime_error("observer gone"); };
  ::testing::internal::CaptureStderr();
  // The throwing completion runs after the file is written, so the result stays true and the
  // message reaches standard error.
  EXPECT_TRUE(write_image_job(job));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("observer gone"), std::string::npos);
}

// An 8 x 8 job with no scaling and no turn.
ImageWriteJob small_job(const std::string& path, std::function<void(bool)> completion) {
  ImageWriteJob job;
  job.path = path;
  job.width = job.height = 8;
  job.pixels = halves(8, 8, 0, 2);
  job.colour_space = JCS_EXT_RGBX;
  job.completion = std::move(completion);
  return job;
}

// Five writes take the five slots; the sixth reuses the first slot, so its caller waits until
// the first write has finished, and its job only starts after that.
TEST(ImageWriterPool, TheSixthWriteWaitsForTheFirst) {
  util::testing::TempDirectory dir;
  ImageWriterPool pool;
  std::promise<void> release_first;
  std::shared_future<void> gate = release_first.get_future().share();
  std::atomic<bool> first_done{false};
  std::atomic<int> sixth_saw_first_done{-1};

  // The first job's completion waits on the gate, keeping slot 0's thread alive while slots 1 to 4
  // are taken.
  EXPECT_EQ(pool.write_async(small_job(dir.file("0.jpg"),
                                       [&](bool) {
                                         gate.wait_for(kDeadline);
                                         first_done = true;
                                       })),
            0u);
  for (unsigned i = 1; i < 5; ++i) {
    EXPECT_EQ(pool.write_async(small_job(dir.file(std::to_string(i) + ".jpg"), nullptr)), i);
  }
  // Run on another thread, since the call blocks while joining slot 0.
  auto sixth = std::async(std::launch::async, [&] {
    return pool.write_async(small_job(
        dir.file("5.jpg"), [&](bool) { sixth_saw_first_done = first_done.load() ? 1 : 0; }));
  });
  // Cannot return while the first write is held.
  EXPECT_EQ(sixth.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Releasing the gate lets the first thread end, so the sixth call joins it and starts its job on
  // slot 0, whose completion then sees first_done set.
  release_first.set_value();
  ASSERT_EQ(sixth.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(sixth.get(), 0u);
  pool.join_all();
  EXPECT_EQ(sixth_saw_first_done.load(), 1);
  // Six files, one per write.
  EXPECT_EQ(dir.entries().size(), 6u);
}

TEST(ImageWriterPool, JoiningWithoutWritesReturnsAtOnce) {
  ImageWriterPool pool;
  // Run apart so that a hang is caught by the deadline rather than blocking the test.
  auto idle = std::async(std::launch::async, [&] { pool.join_all(); });
  ASSERT_EQ(idle.wait_for(kDeadline), std::future_status::ready);
}

TEST(ImageWriterPool, DestroyingThePoolWaitsForItsWrites) {
  util::testing::TempDirectory dir;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto pool = std::make_unique<ImageWriterPool>();
  // Three jobs hold their threads on the gate, so resetting the pool from another thread must
  // block until they are released.
  for (int i = 0; i < 3; ++i) {
    pool->write_async(small_job(dir.file(std::to_string(i) + ".jpg"),
                                [gate](bool) { gate.wait_for(kDeadline); }));
  }
  auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(kDeadline), std::future_status::ready);
  // Once the destructor has returned, all three files exist.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"0.jpg", "1.jpg", "2.jpg"}));
}

}  // namespace
