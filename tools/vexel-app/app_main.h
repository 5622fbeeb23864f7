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
#include <vector>

namespace platform {
class RunLoop;
class WebViewFactory;
}  // namespace platform

namespace shell {
class AppController;
struct WebUiSettings;
}  // namespace shell

namespace app_program {

// A press a user makes along the way: a title-bar button or a tap on the view.
struct Press {
  enum class Action { back, cancel, done, right, tap };
  Action action = Action::done;
  double x = -1, y = -1;  // a tap's point; below 0 the view's centre
  // The mode screen ("initialization", "map_builder", "world_placement", "screenshot_view",
  // "world_viewer_view") that must be the current one; empty: whatever is shown.
  std::string screen;
  // Drawn frames to wait first, counted from when the screen became the current one or the
  // press before was made, whichever came later.
  int after_frames = 10;
};

// "done", "back", "cancel", "right" (the title bar's custom button: Save while placing) or
// "X,Y" (a tap), then optionally "@SCREEN", then optionally "+N"; std::invalid_argument for
// anything else.
Press parse_press(const std::string& text);
// The press as parse_press reads it ("right@world_placement+10").
std::string press_text(const Press& press);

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
  // The local web service ("http://HOST:PORT", see tools/vexel-service) the core downloads
  // from: its /api, /maps, /models and /trainer, and its page at /app/; empty: the settings'
  // addresses (the page's: blockterra.ui_url).
  std::string service_url;
  // A link of the app's own scheme, arriving as a launch notification's does ("" for none).
  std::string open_link;
  // A tap on the view at the first drawn frame from tap_frame on whose screen takes touches
  // (a user waits for the screen to show); tap_x, tap_y in points, below 0 the view's centre.
  int tap_frame = -1;
  double tap_x = -1;
  double tap_y = -1;
  // Stop once the world has been drawn on this many frames; 0 never. With presses, only once
  // they are all made.
  int world_frames = 0;
  // Made one after the other: each once the one before it was made, its screen has been the
  // current one for its frames and, for a title-bar button, the bar shows that button. The
  // run ends once all are made and the page is back (or as it would without them).
  std::vector<Press> presses;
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
  // Told after each drawn frame, with its number from 0 and whether the core was paused for
  // it (for tests).
  std::function<void(int frame, bool paused)> on_frame_drawn;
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
  // The mode screens in the order they were shown (a screen shown again is listed again).
  std::vector<std::string> screens_shown;
  // The presses made, as "press_text at frame F".
  std::vector<std::string> presses_made;
};

// Runs the app until the sequence ends, max_frames are drawn, world_frames are reached, or an
// alert ends the process.
// Call network::Transfer::global_init() first, before any thread starts.
AppResult run_app(const AppOptions& options);

}  // namespace app_program
