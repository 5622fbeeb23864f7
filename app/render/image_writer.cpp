/*
 * Encodes a job's packed 4-byte pixels as a JPEG file. encode_job checks the buffer, optionally
 * scales it through the shell, copies it into a 32-bit image, turns it with rotate_image and
 * encodes it with the job's colour space and row order. write_image_job then writes the bytes,
 * reporting any failure on standard error and to the completion. ImageWriterPool runs jobs on a
 * fixed ring of thread slots and joins a slot's previous thread before reusing it, and
 * image_writers holds the process's pool as a function-local static.
 */
#include "app/render/image_writer.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/shell_image.h"
#include "sdk/core/file_util.h"
#include "sdk/core/guarded.h"
#include "sdk/core/jpeg_codec.h"
#include "sdk/core/thread_util.h"

// Each case fills the destination row by row. For a 3 x 2 source 1 2 3 / 4 5 6: a half turn reads
// rows bottom up and backwards (6 5 4 / 3 2 1); counter-clockwise, row y reads column w-1-y top
// down (3 6 / 2 5 / 1 4); clockwise, row y reads column y bottom up (4 1 / 5 2 / 6 3).
void rotate_image(const vision::ImageSlice<const std::uint32_t>& source,
                  vision::Image<std::uint32_t>& destination, int rotation) {
  const int w = source.width, h = source.height;
  switch (rotation) {
    case kRotateHalf:
      destination.resize(w, h);
      for (int y = 0; y < h; ++y) {
        const std::uint32_t* from = source.row(h - 1 - y);
        std::uint32_t* to = destination.row(y);
        for (int x = 0; x < w; ++x) to[x] = from[w - 1 - x];
      }
      break;
    case kRotateCounterClockwise:
      destination.resize(h, w);
      for (int y = 0; y < w; ++y) {
        std::uint32_t* to = destination.row(y);
        for (int x = 0; x < h; ++x) to[x] = source(w - 1 - y, x);
      }
      break;
    case kRotateClockwise:
      destination.resize(h, w);
      for (int y = 0; y < w; ++y) {
        std::uint32_t* to = destination.row(y);
        for (int x = 0; x < h; ++x) to[x] = source(y, h - 1 - x);
      }
      break;
    // kRotateNone lands here too; encode_job calls this only for a turn.
    default:
      throw std::invalid_argument("rotate_image: rotation must be 1 to 3, not " +
                                  std::to_string(rotation));
  }
}

namespace {

// Scales, turns and encodes the job's picture; throws on any failure.
std::vector<unsigned char> encode_job(const ImageWriteJob& job) {
  int w = job.width, h = job.height;
  // Rejected before any scaling: null pixels, a side below 1, or fewer than w*h*4 bytes counted in
  // size_t; 40 x 20 needs 3200 bytes.
  if (!job.pixels || w <= 0 || h <= 0 ||
      job.pixels->size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    throw std::invalid_argument("no " + std::to_string(w) + "x" + std::to_string(h) +
                                " pixels to write");
  }
  const unsigned char* source = job.pixels->data();
  // The shell's buffer is released with std::free.
  std::unique_ptr<unsigned char, decltype(&std::free)> resized(nullptr, &std::free);
  if (job.target_width >= 1 && job.target_height >= 1) {
    resized.reset(platform::shell_resize_rgba(source, w, h, job.target_width, job.target_height));
    if (!resized) {
      throw std::runtime_error("cannot scale to " + std::to_string(job.target_width) + "x" +
                               std::to_string(job.target_height));
    }
    source = resized.get();
    w = job.target_width;
    h = job.target_height;
  }
  // Copied into 32-bit pixels, which the turning works on.
  vision::Image<std::uint32_t> picture(w, h);
  std::memcpy(picture.data, source, picture.pixel_count() * 4);
  // The scaled buffer is freed once copied, before turning and encoding.
  resized.reset();

  // Turning a bottom-up array turns the picture the other way up too, which is what the
  // rotation codes mean: they act on the array as it lies in memory.
  if (job.rotation != kRotateNone) {
    vision::Image<std::uint32_t> turned;
    rotate_image(picture, turned, job.rotation);
    picture = std::move(turned);
  }

  unsigned int size = 0;
  std::unique_ptr<unsigned char[]> jpeg(vision::encode_jpeg(
      picture.width, picture.height, reinterpret_cast<const unsigned char*>(picture.data), &size,
      job.quality, job.colour_space, job.bottom_up));
  return std::vector<unsigned char>(jpeg.get(), jpeg.get() + size);
}

}  // namespace

// Encoder exceptions and a failed write both leave written false with a reason, printed as one
// string. The completion then runs under util::guarded whatever the outcome.
bool write_image_job(const ImageWriteJob& job) {
  bool written = false;
  std::string failure;
  try {
    written = util::write_bytes(job.path, encode_job(job));
    if (!written) failure = "the file cannot be written";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // One write per line, so that lines of writers failing at once do not interleave.
  if (!written) std::cerr << ("Error writing image " + job.path + ": " + failure + "\n");
  if (job.completion) {
    util::guarded("image writer completion", [&] { job.completion(written); });
  }
  return written;
}

ImageWriterPool::~ImageWriterPool() {
  join_all();
}

unsigned ImageWriterPool::write_async(ImageWriteJob job) {
  // Calls take slots 0, 1, 2, 3, 4, 0, ... in turn. The old thread must be joined before
  // assignment, since assigning to a joinable std::thread terminates the program; this join is
  // what blocks a sixth caller.
  const unsigned slot = next_slot_.fetch_add(1) % kSlots;
  join_slot(slot);
  slots_[slot] = std::thread([job = std::move(job)] {
    util::set_thread_name("ImageWriter");
    util::guarded("image writer", [&] { write_image_job(job); });
  });
  return slot;
}

void ImageWriterPool::join_all() {
  for (unsigned slot = 0; slot < kSlots; ++slot) join_slot(slot);
}

void ImageWriterPool::join_slot(unsigned slot) {
  // Empty or already joined slots are skipped.
  if (slots_[slot].joinable()) slots_[slot].join();
}

ImageWriterPool& image_writers() {
  // A function-local static, so its destructor joins every writer at exit.
  static ImageWriterPool pool;
  return pool;
}

unsigned write_image_async(ImageWriteJob job) {
  return image_writers().write_async(std::move(job));
}

void join_image_writers() {
  image_writers().join_all();
}
