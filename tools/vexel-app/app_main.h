// The app as a program: the launch sequence, start-up and the camera frame loop on the GLib
// run loop, with a sequence folder as the camera and motion sensors and an offscreen GL view.
// Its window controller is given (a desktop window, see window_main.h), or by default the
// console's: alerts are printed and answered as a user who taps their only (or first) button
// would; the web user interface runs on headless views (no page ever loads), so it is put away
// once the core is ready, as a user would.
// SIGUSR1 makes the app inactive (the core pauses), SIGUSR2 active again.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
class RunLoop;
class WebViewFactory;
}  // namespace platform

namespace shell {
class AppController;
struct WebUiSettings;
}  // namespace shell

namespace app_program {

struct AppOptions {
  std::string sequence_dir;
  std::string resources_dir;  // empty: the resources folder found beside the program
  std::string documents_dir;  // empty: "Documents" in the data folder
  bool paced = true;          // frames at the pace of their time stamps
  int view_width = 320;       // the GL view in points (one pixel each)
  int view_height = 480;
  int max_frames = 0;           // frames to draw, 0 for the whole sequence
  std::string png_dir;          // where drawn frames go as PNG; empty writes none
  int png_every = 10;           // frames 0, every, 2 x every, ... are written
  std::string config_base_url;  // the configuration bundle's address; empty: no download
  // The web page's address; the views are headless, so it is never fetched.
  std::string ui_address = "https://www.realmscope.example/app";
  // The local web service ("http://HOST:PORT", see tools/vexel-service) the core downloads
  // from: its /api, /maps, /models and /trainer; empty: the settings' addresses.
  std::string service_url;
  // A link of the app's own scheme, arriving as a launch notification's does ("" for none).
  std::string open_link;
  // A tap on the view at the first drawn frame from tap_frame on whose screen takes touches
  // (a user waits for the screen to show); tap_x, tap_y in points, below 0 the view's centre.
  int tap_frame = -1;
  double tap_x = -1;
  double tap_y = -1;
  // Stop once the world has been drawn on this many frames; 0 never.
  int world_frames = 0;
  // The page's views; null: headless ones that load nothing. Not owned.
  platform::WebViewFactory* web_views = nullptr;
  // Makes the window controller over the page's views; null: the console one, which prints
  // alerts and answers them, puts the page away once the core is ready, and ends with the
  // sequence (in a window the sequence plays again and again until the window closes).
  std::function<std::unique_ptr<shell::AppController>(
      platform::RunLoop& loop, platform::WebViewFactory& views, const shell::WebUiSettings&)>
      make_controller;
  // A link of the app's own scheme that the system opened the app with ("" for none).
  std::string system_link;
  // Told after each drawn frame, with its number from 0 (for tests).
  std::function<void(int frame)> on_frame_drawn;
};

struct AppResult {
  int exit_code = 0;
  int frames_drawn = 0;
  int frames_tracked = 0;  // drawn while the SDK tracked a map or an image target
  int frames_paused = 0;   // drawn while the app was inactive (the core paused)
  int pngs_written = 0;
  bool session_opened = false;  // a creation was opened in a session
  int tapped_frame = -1;        // the frame the tap was made on, -1 for none
  int frames_world_drawn = 0;   // drawn with the placed world over the camera image
};

// Runs the app until the sequence ends, max_frames are drawn, world_frames are reached, or an
// alert ends the process.
// Call network::Transfer::global_init() first, before any thread starts.
AppResult run_app(const AppOptions& options);

}  // namespace app_program
