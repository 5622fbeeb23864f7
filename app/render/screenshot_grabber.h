// Turns screenshot requests into JPEG files in one folder: numbered pairs (the camera image,
// and the same moment with the scene drawn over it) and the single share picture. A request
// hands back a shared future of the file's path; the next frame captures the pixels and the
// writer pool (image_writer.h) scales, turns, encodes and writes them in the background. The
// future then holds the path, or a std::runtime_error when the file could not be written.
// A request made while the view shows the creation is taken from the first frame whose scene
// holds it again: a frame the tracker lost right after the press would otherwise keep the
// camera alone in the picture meant to show the creation. Such a request waits at most
// kMaxFramesWaitingForCreation frames: when tracking stays lost, a picture of what the camera
// shows beats a button that never answers.
// Requests, captures and discards run on the main (GL) thread; futures may be polled anywhere.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Renderer;

// Longer side of every written picture, and the JPEG quality.
constexpr int kScreenshotMaxSide = 960;
constexpr int kScreenshotQuality = 88;

// The size a width x height picture is scaled to before it is written: the longer side becomes
// kScreenshotMaxSide when either side is longer, the other keeps the ratio (truncated);
// (-1, -1) when no side is longer.
std::pair<int, int> screenshot_target_size(int width, int height);

class ScreenshotGrabber {
 public:
  // About a second of frames: the tracker regains a pose within a few frames after a jump it
  // could not follow, while a person who waits longer sees the creation gone anyway.
  static constexpr int kMaxFramesWaitingForCreation = 30;

  // directory: the folder the pictures go to (the session's temp folder), without a final "/".
  explicit ScreenshotGrabber(const std::string& directory);
  ScreenshotGrabber(const ScreenshotGrabber&) = delete;
  ScreenshotGrabber& operator=(const ScreenshotGrabber&) = delete;

  // A numbered pair from the next frame; the future gets the path of its "_with_content"
  // file. A pair still pending from an earlier request is replaced (its number stays unused),
  // and every request made before the capture gets the same path.
  std::shared_future<std::string> request_screenshot();
  // The share picture of the next frame's scene not taken by a numbered request.
  std::shared_future<std::string> request_share_screenshot();

  // Each frame before its captures: whether the frame's scene holds the creation. Until the
  // next call it also says whether the view on screen shows it, which a request made then
  // remembers. Never called, no frame holds it and every request is taken from the next frame.
  void begin_frame(bool scene_shows_world);

  // Each frame before the scene is drawn: copies the camera frame (BGRA, rows top first,
  // width x height x 4 bytes) when a camera file is pending. orientation: how the device is
  // held, 0 portrait, 1 upside down, 2 on its side with the screen's top at the left, 3 with
  // it at the right; the pictures come out upright for it. Other codes throw
  // std::invalid_argument.
  void capture_camera_frame(const unsigned char* pixels, int width, int height, int orientation);
  // Each frame after the scene and before the overlay views: reads the frame back when a
  // content or share file is pending. At most one of the two per frame; content first. A
  // request that waits for the creation is taken in neither capture of a frame without it.
  void capture_gl_frame(Renderer& renderer, int orientation);

  // The numbered files written or being written since the last discard, in capture order.
  const std::vector<std::string>& taken_screenshots() const { return taken_; }
  // Removes the numbered files and the share picture and forgets every request: their futures
  // never become ready while the grabber lives. Files of writes still running when it is called
  // are removed as soon as they are written. The numbering goes on.
  void discard_screenshots();

  const std::string& share_path() const { return share_path_; }

 private:
  struct Shared;
  enum class Requests { kNone, kScreenshot, kShare };

  std::pair<std::string, std::string> make_paths(const std::string& extension);
  // Hands one picture to the writer pool, together with the requests it answers.
  unsigned save(Requests requests, int rotation, const std::string& path,
                std::shared_ptr<const std::vector<unsigned char>> pixels, int width, int height,
                bool from_gl, int quality);
  // Runs on the writer thread once the file is written, or has failed.
  static void on_written(Shared& shared, std::uint64_t capture, std::uint64_t discards_at_capture,
                         const std::string& path, bool written);

  // The pending pair, or share picture, is kept for a frame whose scene holds the creation.
  bool waits_for_world(bool needs_world) const {
    return needs_world && !scene_shows_world_ && frames_without_world_ < kMaxFramesWaitingForCreation;
  }

  bool capture_requested_ = false;
  bool scene_shows_world_ = false;
  // Frames in a row begun without the creation, since the last request.
  int frames_without_world_ = 0;
  // The view showed the creation when the pending pair, or share picture, was requested.
  bool content_needs_world_ = false;
  bool share_needs_world_ = false;
  std::string directory_;
  std::string share_path_;
  // The promises of requests, shared with the writer threads that fulfil them.
  std::shared_ptr<Shared> shared_;
  std::string pending_camera_path_, pending_content_path_, pending_share_path_;
  std::vector<std::string> taken_;
  std::uint64_t next_capture_ = 0;
};
