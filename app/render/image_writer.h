// Background JPEG writing of screenshots: a pool of five writer slots, each running at most
// one job (scale, turn, encode, write the file) on a thread of its own. Slots are started and
// joined from one thread at a time (the main thread), never from a job's completion; jobs and
// their completions run on the writer threads. Files are replaced whole or not at all: a failed
// write leaves no file under the path, and is reported on standard error and to the completion.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/image.h"

// Turns of a pixel array, with row 0 at the top: none, half turn, quarter turn counter-clockwise,
// quarter turn clockwise.
enum ImageRotation : int {
  kRotateNone = 0,
  kRotateHalf = 1,
  kRotateCounterClockwise = 2,
  kRotateClockwise = 3,
};

// Fills destination with the source turned by rotation (1 to 3; any other code throws
// std::invalid_argument). A quarter turn swaps width and height; the destination is packed and
// its buffer is replaced only when its pixel count changes.
void rotate_image(const vision::ImageSlice<const std::uint32_t>& source,
                  vision::Image<std::uint32_t>& destination, int rotation);

// One image to write: width x height 4-byte pixels, packed, in the colour space given (a
// libjpeg input space such as JCS_EXT_RGBX or JCS_EXT_BGRX), last row first when bottom_up.
// A target size of at least 1 x 1 scales the picture to it before it is turned; -1 keeps it.
// The completion is told whether the file was written, on the writer thread.
struct ImageWriteJob {
  std::string path;
  int rotation = kRotateNone;
  int width = 0;
  int height = 0;
  int target_width = -1;
  int target_height = -1;
  std::shared_ptr<const std::vector<unsigned char>> pixels;
  int quality = 88;
  int colour_space = 0;
  bool bottom_up = false;
  std::function<void(bool written)> completion;
};

// Runs one job on the calling thread. Returns whether the file was written; a failure (bad
// pixels, an encoder error, a full disk or a missing folder) is printed on standard error as
// "Error writing image <path>: <reason>". The completion runs in both cases; an exception
// escaping it is reported and swallowed.
bool write_image_job(const ImageWriteJob& job);

class ImageWriterPool {
 public:
  static constexpr unsigned kSlots = 5;

  ImageWriterPool() = default;
  // Joins every writer, so that no job outlives the pool.
  ~ImageWriterPool();
  ImageWriterPool(const ImageWriterPool&) = delete;
  ImageWriterPool& operator=(const ImageWriterPool&) = delete;

  // Starts the job on the next slot in turn and returns that slot (0 to 4). The slot's previous
  // thread is joined first, so a sixth write waits for the first: at most five run at once.
  unsigned write_async(ImageWriteJob job);
  // Returns when every writer started so far has finished; at once when none was started.
  void join_all();

 private:
  void join_slot(unsigned slot);

  std::array<std::thread, kSlots> slots_;
  std::atomic<unsigned> next_slot_{0};
};

// The process's writer pool, joined when the process exits.
ImageWriterPool& image_writers();

// write_async and join_all on the process's pool.
unsigned write_image_async(ImageWriteJob job);
void join_image_writers();
