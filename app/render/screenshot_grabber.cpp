#include "app/render/screenshot_grabber.h"

#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "app/render/image_writer.h"
#include "app/render/renderer.h"
#include "platform/analytics.h"
#include "sdk/core/file_util.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

using Promises = std::vector<std::promise<std::string>>;

// Numbers of the numbered pairs, shared by every grabber so that a new session never writes
// over an older session's files. Main thread only.
int screenshot_counter = 0;

// How camera frames and read-back GL frames are turned for each device orientation code.
// Camera frames are the sensor's landscape image and GL frames the portrait screen stored
// bottom row first, so the two tables differ; for every code both give the same picture.
constexpr int kCameraRotation[4] = {kRotateClockwise, kRotateCounterClockwise, kRotateNone,
                                    kRotateHalf};
constexpr int kGlRotation[4] = {kRotateNone, kRotateHalf, kRotateClockwise,
                                kRotateCounterClockwise};

int rotation_for(const int (&table)[4], int orientation) {
  if (orientation < 0 || orientation > 3) {
    throw std::invalid_argument("device orientation must be 0 to 3, not " +
                                std::to_string(orientation));
  }
  return table[orientation];
}

void fulfil(Promises& promises, const std::string& path) {
  for (auto& p : promises) p.set_value(path);
  promises.clear();
}

void fail(Promises& promises, const std::string& message) {
  for (auto& p : promises) p.set_exception(std::make_exception_ptr(std::runtime_error(message)));
  promises.clear();
}

void append(Promises& to, Promises& from) {
  for (auto& p : from) to.push_back(std::move(p));
  from.clear();
}

}  // namespace

// Everything a writer thread touches, under one lock. A capture takes the requests waiting at
// that moment, so a request made while an earlier file is still being written waits for its
// own capture instead of receiving the earlier picture.
struct ScreenshotGrabber::Shared {
  std::mutex mutex;
  Promises screenshot_requests;  // numbered requests not captured yet, oldest first
  Promises share_requests;
  std::map<std::uint64_t, Promises> capturing;  // by capture, until its file is written
  // Discarded requests: kept, neither fulfilled nor broken, so their futures stay not ready.
  Promises discarded;
  std::uint64_t discards = 0;
};

std::pair<int, int> screenshot_target_size(int width, int height) {
  if (width <= kScreenshotMaxSide && height <= kScreenshotMaxSide) return {-1, -1};
  if (width > height) {
    return {kScreenshotMaxSide,
            static_cast<int>(static_cast<double>(height) / width * kScreenshotMaxSide)};
  }
  return {static_cast<int>(static_cast<double>(width) / height * kScreenshotMaxSide),
          kScreenshotMaxSide};
}

ScreenshotGrabber::ScreenshotGrabber(const std::string& directory)
    : directory_(directory),
      share_path_(directory + "/share_screenshot.jpg"),
      shared_(std::make_shared<Shared>()) {}

std::pair<std::string, std::string> ScreenshotGrabber::make_paths(const std::string& extension) {
  const std::string base = directory_ + "/screenshot" + std::to_string(screenshot_counter++);
  return {base + extension, base + "_with_content" + extension};
}

std::shared_future<std::string> ScreenshotGrabber::request_screenshot() {
  capture_requested_ = true;
  std::tie(pending_camera_path_, pending_content_path_) = make_paths(".jpg");
  content_needs_world_ = scene_shows_world_;
  frames_without_world_ = 0;
  std::promise<std::string> promise;
  std::shared_future<std::string> future = promise.get_future().share();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->screenshot_requests.push_back(std::move(promise));
  return future;
}

std::shared_future<std::string> ScreenshotGrabber::request_share_screenshot() {
  capture_requested_ = true;
  pending_share_path_ = share_path_;
  share_needs_world_ = scene_shows_world_;
  frames_without_world_ = 0;
  std::promise<std::string> promise;
  std::shared_future<std::string> future = promise.get_future().share();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->share_requests.push_back(std::move(promise));
  return future;
}

void ScreenshotGrabber::begin_frame(bool scene_shows_world) {
  scene_shows_world_ = scene_shows_world;
  frames_without_world_ = scene_shows_world ? 0 : frames_without_world_ + 1;
}

void ScreenshotGrabber::capture_camera_frame(const unsigned char* pixels, int width, int height,
                                             int orientation) {
  if (capture_requested_) {
    platform::analytics_track_event("Screenshot captured", "", "", nullptr);
    capture_requested_ = false;
  }
  // Both files of a pair come from one frame.
  if (pending_camera_path_.empty() || waits_for_world(content_needs_world_)) return;
  const int rotation = rotation_for(kCameraRotation, orientation);
  const std::string path = std::move(pending_camera_path_);
  pending_camera_path_.clear();
  if (pixels == nullptr || width <= 0 || height <= 0) {
    std::cerr << "Error capturing screenshot " << path << ": no camera image\n";
    return;
  }
  // The camera buffer is only valid during this frame.
  auto copy = std::make_shared<std::vector<unsigned char>>(
      pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  save(Requests::kNone, rotation, path, std::move(copy), width, height, false, kScreenshotQuality);
  taken_.push_back(path);
}

void ScreenshotGrabber::capture_gl_frame(Renderer& renderer, int orientation) {
  if (pending_content_path_.empty() && pending_share_path_.empty()) return;
  const int rotation = rotation_for(kGlRotation, orientation);
  const bool content = !pending_content_path_.empty();
  // A share request pending beside a waiting pair waits behind it, as it does behind any pair.
  if (waits_for_world(content ? content_needs_world_ : share_needs_world_)) return;
  const std::string path = content ? pending_content_path_ : pending_share_path_;
  (content ? pending_content_path_ : pending_share_path_).clear();

  std::shared_ptr<std::vector<unsigned char>> pixels;
  int width = 0, height = 0;
  try {
    renderer.read_pixels(pixels, width, height);
  } catch (const std::exception& e) {
    // Retrying every frame would fail the same way; the requests are answered with the error.
    const std::string message = "Error capturing screenshot " + path + ": " + e.what();
    std::cerr << message << "\n";
    std::lock_guard<std::mutex> lock(shared_->mutex);
    fail(content ? shared_->screenshot_requests : shared_->share_requests, message);
    return;
  }
  if (content) {
    save(Requests::kScreenshot, rotation, path, std::move(pixels), width, height, true,
         kScreenshotQuality);
    taken_.push_back(path);
  } else {
    util::remove_file(path);
    save(Requests::kShare, rotation, path, std::move(pixels), width, height, true,
         kScreenshotQuality);
  }
}

unsigned ScreenshotGrabber::save(Requests requests, int rotation, const std::string& path,
                                 std::shared_ptr<const std::vector<unsigned char>> pixels,
                                 int width, int height, bool from_gl, int quality) {
  const std::pair<int, int> target = screenshot_target_size(width, height);
  const std::uint64_t capture = next_capture_++;
  std::uint64_t discards = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    discards = shared_->discards;
    if (requests != Requests::kNone) {
      append(shared_->capturing[capture], requests == Requests::kScreenshot
                                              ? shared_->screenshot_requests
                                              : shared_->share_requests);
    }
  }
  ImageWriteJob job;
  job.path = path;
  job.rotation = rotation;
  job.width = width;
  job.height = height;
  job.target_width = target.first;
  job.target_height = target.second;
  job.pixels = std::move(pixels);
  job.quality = quality;
  // GL gives R, G, B, A with the bottom row first; the camera B, G, R, A with the top row first.
  job.colour_space = from_gl ? JCS_EXT_RGBX : JCS_EXT_BGRX;
  job.bottom_up = from_gl;
  job.completion = [shared = shared_, capture, discards, path](bool written) {
    on_written(*shared, capture, discards, path, written);
  };
  return write_image_async(std::move(job));
}

void ScreenshotGrabber::on_written(Shared& shared, std::uint64_t capture,
                                   std::uint64_t discards_at_capture, const std::string& path,
                                   bool written) {
  Promises promises;
  bool discarded = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    discarded = shared.discards != discards_at_capture;
    auto it = shared.capturing.find(capture);
    if (it != shared.capturing.end()) {
      promises = std::move(it->second);
      shared.capturing.erase(it);
    }
  }
  if (discarded) {
    // The discard ran while this file was being written and could not remove it then.
    if (written) util::remove_file(path);
    return;
  }
  if (written) {
    fulfil(promises, path);
  } else {
    fail(promises, "Error writing screenshot " + path);
  }
}

void ScreenshotGrabber::discard_screenshots() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->discards;
    append(shared_->discarded, shared_->screenshot_requests);
    append(shared_->discarded, shared_->share_requests);
    for (auto& entry : shared_->capturing) append(shared_->discarded, entry.second);
    shared_->capturing.clear();
  }
  pending_camera_path_.clear();
  pending_content_path_.clear();
  pending_share_path_.clear();
  for (const std::string& path : taken_) util::remove_file(path);
  taken_.clear();
  util::remove_file(share_path_);
}
