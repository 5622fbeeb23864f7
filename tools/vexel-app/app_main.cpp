/*
 * Runs the app against a recorded sequence instead of live sensors. run_app reads the sequence,
 * installs its own GLib run loop and device services process-wide, and builds the controller,
 * core, sequence camera and motion manager, creating the frame loop only once startup reports it
 * has started. A per-frame listener counts frames into the AppResult, writes PNGs and plays a
 * scripted walk of presses, whose text form parse_press reads and press_text writes. The loop runs
 * until the sequence ends, a frame limit is reached, startup exits, or the walk ends with the page
 * shown again, while SIGUSR1 and SIGUSR2 pause and resume the core.
 */
#include "tools/vexel-app/app_main.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/service_protocol.h"
#include "app/core/session_interface.h"
#include "app/core/tervala.h"
#include "app/net/transfer.h"
#include "app/shell/bars.h"
#include "app/shell/frame_loop.h"
#include "app/shell/startup.h"
#include "app/shell/web_ui_controller.h"
#include "platform/analytics.h"
#include "platform/app_paths.h"
#include "platform/gl_context.h"
#include "platform/glib_run_loop.h"
#include "platform/sequence_devices.h"
#include "platform/shell_bridge.h"
#include "platform/system_services.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"
#include "sdk/core/media_time.h"
#include "sdk/core/png_writer.h"
#include "sdk/engine/vexel.h"
#include "sdk/engine/vexel_config.h"
#include "tools/vexel-app/console_controller.h"

namespace app_program {

namespace {

// The device is the one the sequence was recorded with.
class SequenceDeviceServices : public platform::LinuxSystemServices {
 public:
  explicit SequenceDeviceServices(std::string model) : model_(std::move(model)) {}
  // Every caller of the process-wide services gets the recorded device's model instead of the
  // host's.
  std::string device_type() override { return model_; }

 private:
  std::string model_;
};

// Restores the process-wide services the run replaced, however it ends.
struct ProcessState {
  // run_app declares this before the loop and the services, so it is destroyed after them. That
  // also happens when an exception leaves the try block, so the globals are reset on failure too.
  ~ProcessState() {
    platform::set_system_services(nullptr);
    platform::set_main_run_loop(nullptr);
  }
};

void point_at_service(const std::string& url) {
  // url is expected without a trailing slash: each key gets url followed by its own fixed path.
  vexel_set_config_value(kApiBaseUrlKey, (url + "/api").c_str());
  vexel_set_config_value(kMapBaseUrlKey, (url + "/maps").c_str());
  vexel_set_config_value(kModelBaseUrlKey, (url + "/models").c_str());
  vexel_set_config_value(kImageTrainerBaseUrlKey, (url + "/trainer").c_str());
  // The service's own page, which opens its creations through the app's links.
  vexel_set_config_value(shell::kUiUrlKey, (url + "/app/").c_str());
}

// The title-bar buttons a press can make: when the bar shows each, and its handler there.
struct TitleBarButton {
  Press::Action action;
  // Tells whether the bar currently shows this button.
  bool (*shown)(const shell::TitleBar& bar);
  // The Bars handler to call, applied through a member-function pointer to controller.bars().
  void (shell::Bars::*press)();
};
// Each action appears once, so shown_button finds at most one entry. A tap has no entry, so it
// never matches a button.
const TitleBarButton kTitleBarButtons[] = {
    {Press::Action::back,
     [](const shell::TitleBar& bar) { return bar.left == shell::TitleBar::Left::kBack; },
     &shell::Bars::on_back},
    {Press::Action::cancel,
     [](const shell::TitleBar& bar) { return bar.left == shell::TitleBar::Left::kCancel; },
     &shell::Bars::on_cancel_click},
    {Press::Action::done,
     [](const shell::TitleBar& bar) { return bar.right == shell::TitleBar::Right::kDone; },
     &shell::Bars::on_done_click},
    {Press::Action::right,
     [](const shell::TitleBar& bar) { return bar.right == shell::TitleBar::Right::kCustom; },
     &shell::Bars::on_custom_right_item},
};

// The title-bar button of a press, when the bar shows it now; null otherwise.
const TitleBarButton* shown_button(const shell::TitleBar& bar, Press::Action action) {
  for (const TitleBarButton& b : kTitleBarButtons) {
    // A button counts only if its action matches and the bar shows it right now. A press aimed at
    // a button the bar hides is not made.
    if (b.action == action && b.shown(bar)) return &b;
  }
  return nullptr;
}

std::string png_name(int frame) {
  char name[32];
  // Frame numbers are zero-padded to six digits, so file names sort in frame order; frame 42
  // becomes frame-000042.png.
  std::snprintf(name, sizeof(name), "frame-%06d.png", frame);
  return name;
}

}  // namespace

// Reads ACTION[@SCREEN][+FRAMES], where ACTION is back, cancel, done, right or X,Y.
Press parse_press(const std::string& text) {
  Press press;
  std::string action = text;
  // The last '+' counts as the frame suffix only if it comes after any '@'. In "back@a+b+3" the
  // frames are 3 and the screen is "a+b". A '+' before '@' stays in the action, as in the exponent
  // of "1e+2,5".
  const std::size_t plus = action.rfind('+');
  const std::size_t at = action.find('@');
  if (plus != std::string::npos && (at == std::string::npos || plus > at)) {
    const std::string frames = action.substr(plus + 1);
    // One to six digits are required, so stoi cannot overflow, and "+" alone or "+-1" is refused.
    if (frames.empty() || frames.size() > 6 ||
        frames.find_first_not_of("0123456789") != std::string::npos) {
      throw std::invalid_argument("a press waits a whole number of frames: " + text);
    }
    press.after_frames = std::stoi(frames);
    // The suffix is removed before the '@' split. Because at < plus, the position at stays valid.
    action.erase(plus);
  }
  if (at != std::string::npos) {
    // For "done@menu+5" this leaves the action "done", the screen "menu" and 5 frames.
    press.screen = action.substr(at + 1);
    action.erase(at);
    if (press.screen.empty()) throw std::invalid_argument("a press names no screen: " + text);
  }
  static const struct {
    const char* name;
    Press::Action action;
  } kButtons[] = {{"back", Press::Action::back},
                  {"cancel", Press::Action::cancel},
                  {"done", Press::Action::done},
                  {"right", Press::Action::right}};
  for (const auto& b : kButtons) {
    // Names match exactly and case-sensitively. Anything else is parsed as a tap.
    if (action == b.name) {
      press.action = b.action;
      return press;
    }
  }
  press.action = Press::Action::tap;
  const std::size_t comma = action.find(',');
  try {
    std::size_t used_x = 0, used_y = 0;
    if (comma == std::string::npos) throw std::invalid_argument("no comma");
    press.x = std::stod(action.substr(0, comma), &used_x);
    press.y = std::stod(action.substr(comma + 1), &used_y);
    // Each stod must use up its whole part, so "1,2x" and "1 ,2" are refused.
    if (used_x != comma || used_y != action.size() - comma - 1) throw std::invalid_argument("");
  } catch (const std::exception&) {
    // Every parse failure, including stod's out_of_range, gives this same message.
    throw std::invalid_argument("a press is back, cancel, done, right or X,Y: " + text);
  }
  // Written as !(x >= 0) so that NaN, which stod accepts, is refused as well.
  if (!(press.x >= 0) || !(press.y >= 0)) {
    throw std::invalid_argument("a tap wants X,Y of 0 or more: " + text);
  }
  return press;
}

std::string press_text(const Press& press) {
  // Names are indexed by the action's value in the order back, cancel, done, right, the same names
  // parse_press accepts.
  static const char* const kNames[] = {"back", "cancel", "done", "right"};
  std::string text;
  if (press.action == Press::Action::tap) {
    char point[64];
    // %g drops trailing zeros, so 120.5 and 80 become "120.5,80", which parse_press reads back.
    std::snprintf(point, sizeof point, "%g,%g", press.x, press.y);
    text = point;
  } else {
    text = kNames[static_cast<int>(press.action)];
  }
  if (!press.screen.empty()) text += "@" + press.screen;
  // The frame count is always written, even when it is 0.
  return text + "+" + std::to_string(press.after_frames);
}

AppResult run_app(const AppOptions& o) {
  namespace fs = std::filesystem;
  AppResult result;
  network::Transfer::global_init();
  try {
    // A sequence the reader cannot load throws here and ends the run with exit code 1.
    const platform::SequenceReader reader(o.sequence_dir);
    for (const std::string& warning : reader.warnings()) std::cerr << warning << "\n";
    if (!o.resources_dir.empty()) platform::set_resources_folder(o.resources_dir);
    const std::string resources = platform::resources_folder();
    // The core needs the resources folder for api.js and its assets, so running without one is an
    // error.
    if (resources.empty()) throw std::runtime_error("no resources folder found");
    const std::string documents =
        o.documents_dir.empty() ? platform::data_folder() + "/Documents" : o.documents_dir;
    fs::create_directories(documents);
    if (!o.png_dir.empty()) fs::create_directories(o.png_dir);

    ProcessState restore;
    platform::GlibRunLoop loop;
    platform::set_main_run_loop(&loop);
    // A sequence that names no device runs as the host machine's own device type.
    const std::string model = reader.info().device_model.empty()
                                  ? platform::LinuxSystemServices().device_type()
                                  : reader.info().device_model;
    SequenceDeviceServices services(model);
    platform::set_system_services(&services);

    platform::analytics_start();
    platform::analytics_track_view("Application start");

    gl::GlContext view(o.view_width, o.view_height);
    HeadlessWebViews headless_views;
    // A caller may supply its own web views. Otherwise the headless ones declared above are used.
    platform::WebViewFactory& web_views = o.web_views ? *o.web_views : headless_views;
    shell::WebUiSettings web_settings;
    web_settings.version = "1.0";
    web_settings.api_script_path = resources + "/api.js";
    // A caller-supplied controller factory wins. Otherwise a ConsoleController covering the whole
    // view is made.
    const std::unique_ptr<shell::AppController> owned_controller =
        o.make_controller
            ? o.make_controller(loop, web_views, web_settings)
            : std::make_unique<ConsoleController>(loop, web_views, web_settings,
                                                  QbRect{0, 0, static_cast<float>(o.view_width),
                                                         static_cast<float>(o.view_height)});
    shell::AppController& controller = *owned_controller;
    Tervala core(&controller, resources + "/", documents, 1.0);
    controller.set_core(&core);
    shell::TervalaFrameCore frame_core(core);
    platform::SequenceMotionManager motion(reader);
    platform::SequenceCamera camera(reader, loop, &motion, o.paced);
    // The frame loop stays null until startup's started hook runs. Posted tasks and on_camera
    // check for that null.
    std::unique_ptr<shell::FrameLoop> frame_loop;

    bool done = false;
    bool web_ui_hidden_once = false;
    // The walk: the next press to make, and how long its screen has been shown.
    std::size_t next_press = 0;
    std::string current_screen;
    int screen_frames = 0;
    const auto walk_done = [&] { return next_press >= o.presses.size(); };
    // When not looping, the end of the sequence ends the run.
    camera.set_end_handler([&] { done = true; });
    // In a window the camera runs until the window closes, as a phone's does.
    camera.set_looping(controller.interactive());
    // A person watching sees the sequence at its true pace, as a phone's capture discards late
    // frames; a replay without a window hands over every frame, so its runs can be compared.
    camera.set_discard_late_frames(controller.interactive());

    shell::StartupSettings settings;
    settings.config_base_url = o.config_base_url;
    settings.documents_path = documents;
    platform::UserDefaults defaults(platform::data_folder() + "/user_defaults.json");
    shell::StartupHooks hooks;
    hooks.user_defaults = &defaults;
    hooks.place_creation_here = [&core] { core.place_creation_here(); };
    // Startup calls this to end the run. The code becomes the program's exit code.
    hooks.exit = [&](int code, const std::string& why) {
      // The window's alert is gone with the window: whoever started the program learns here
      // why it ended with this code.
      std::cerr << "vexel-app: " << why << "\n";
      result.exit_code = code;
      done = true;
    };
    hooks.started = [&] {
      // The camera that recorded the sequence, not the device profile's, is the one to track.
      if (!reader.info().camera_parameters.empty()) {
        // Camera parameters are set only when the sequence carries them; otherwise the profile's
        // stay.
        vexel_set_config_value("vision.camera_parameters", reader.info().camera_parameters.c_str());
      }
      // After the profiles, which bring their own service addresses.
      if (!o.service_url.empty()) point_at_service(o.service_url);
      shell::FrameView frame_view;
      frame_view.width_points = o.view_width;
      frame_view.height_points = o.view_height;
      frame_view.draw = [&view, &controller](const std::function<void()>& draw) {
        view.bind_framebuffer();
        draw();
        controller.present_frame(view);
      };
      // The frame loop's clock is the sequence's time, not wall time.
      frame_loop = std::make_unique<shell::FrameLoop>(frame_core, camera, motion, &controller, loop,
                                                      frame_view, model,
                                                      [&camera] { return camera.sequence_time(); });
      controller.set_frame_loop(frame_loop.get());
      frame_loop->set_location_listener(
          [&controller](double latitude, double longitude, double altitude, double accuracy) {
            controller.on_location(shell::LocationFix{latitude, longitude, altitude, accuracy});
          });
      frame_loop->set_frame_drawn_listener([&] {
        // index is the 0-based number of the frame just drawn.
        const int index = result.frames_drawn++;
        // The first frame initialised the core: a link that came before may open now.
        if (index == 0) controller.web_ui().on_core_initialized();
        const int state = vexel_get_state();
        // Frames in engine state 4 or 7 count as tracked, and the same test gates world-drawn
        // frames below.
        if (state == 4 || state == 7) ++result.frames_tracked;
        if (core.paused()) ++result.frames_paused;
        // With png_every 10, frames 0, 10 and 20 are saved.
        if (!o.png_dir.empty() && index % o.png_every == 0) {
          const std::vector<std::uint8_t> pixels = view.read_pixels();
          vision::write_png_file((fs::path(o.png_dir) / png_name(index)).string(), pixels.data(),
                                 view.width(), view.height(), 4, view.width() * 4);
          ++result.pngs_written;
        }
        if (core.session()) result.session_opened = true;
        if (core.engine().render_world() && (state == 4 || state == 7)) ++result.frames_world_drawn;
        if (o.max_frames > 0 && result.frames_drawn >= o.max_frames) done = true;
        // A world-frame limit ends the run only after the walk is done, so presses are never cut
        // short.
        if (o.world_frames > 0 && result.frames_world_drawn >= o.world_frames && walk_done()) {
          done = true;
        }
        const QbView* screen = core.session() ? core.session()->touch_view() : nullptr;
        const std::string screen_name = screen ? screen->name() : "";
        // A change of screen restarts the frame count. An empty name, meaning no session or touch
        // view, is not recorded.
        if (screen_name != current_screen) {
          current_screen = screen_name;
          screen_frames = 0;
          if (!screen_name.empty()) result.screens_shown.push_back(screen_name);
        }
        ++screen_frames;
        if (!walk_done()) {
          const Press& press = o.presses[next_press];
          // A press fires once its screen has been shown for more than after_frames frames: 0
          // fires on the first frame and 3 on the fourth.
          if ((press.screen.empty() || press.screen == current_screen) &&
              screen_frames > press.after_frames) {
            // As a finger between two frames, on the view or on a button the bar shows.
            const bool tap = press.action == Press::Action::tap;
            if (tap) {
              const double x = press.x >= 0 ? press.x : o.view_width / 2.0;
              const double y = press.y >= 0 ? press.y : o.view_height / 2.0;
              // The touch is posted rather than run now, so it lands after this listener returns.
              // frame_loop is captured by reference and checked because teardown resets it.
              loop.post([&frame_loop, x, y] {
                if (!frame_loop) return;
                frame_loop->on_touch(shell::TouchPhase::began, x, y);
                frame_loop->on_touch(shell::TouchPhase::ended, x, y);
              });
            }
            const TitleBarButton* button =
                shown_button(controller.bars()->title_bar(), press.action);
            if (button != nullptr) {
              loop.post([&controller, button] { (controller.bars()->*button->press)(); });
            }
            // A button press whose button is hidden now stays pending and is tried again on the
            // next frame.
            if (tap || button != nullptr) {
              result.presses_made.push_back(press_text(press) + " at frame " +
                                            std::to_string(index));
              ++next_press;
              // The next press waits its frames from here, on the same screen too.
              screen_frames = 0;
            }
          }
        }
        // This separate single tap fires once, at or after tap_frame, and only while a session
        // shows a touch view.
        if (o.tap_frame >= 0 && result.tapped_frame < 0 && index >= o.tap_frame && core.session() &&
            core.session()->touch_view() != nullptr) {
          result.tapped_frame = index;
          const double x = o.tap_x >= 0 ? o.tap_x : o.view_width / 2.0;
          const double y = o.tap_y >= 0 ? o.tap_y : o.view_height / 2.0;
          loop.post([&frame_loop, x, y] {
            if (!frame_loop) return;
            frame_loop->on_touch(shell::TouchPhase::began, x, y);
            frame_loop->on_touch(shell::TouchPhase::ended, x, y);
          });
        }
        if (o.on_frame_drawn) o.on_frame_drawn(index, core.paused());
        // Without a window nobody taps the page: once the core is ready it is put away, which
        // starts the camera again.
        if (!controller.interactive() && !web_ui_hidden_once && controller.web_ui_visible()) {
          web_ui_hidden_once = true;
          loop.post([&controller] { platform::shell_hide_ui(&controller); });
        }
      });
      frame_loop->init_capture();
      platform::shell_show_web_ui(&controller, "");
      if (!o.open_link.empty()) controller.open_link(o.open_link, true);
      if (!o.system_link.empty()) controller.open_link(o.system_link, false);
    };
    shell::Startup startup(&controller, settings, model, hooks);

    controller.on_camera = [&](bool run) {
      // Requests that come before startup has made the frame loop are ignored.
      if (!frame_loop) return;
      if (run) {
        frame_loop->start_camera();
      } else {
        frame_loop->stop_camera();
      }
    };
    controller.on_quit = [&] { done = true; };
    controller.on_startup_alert = [&](int tag, int button) {
      // Nobody can bring the network back here: waiting for "Retry" would wait for ever.
      if (tag == shell::kNoInternetAlertTag && !controller.interactive()) {
        std::cerr << "vexel-app: no internet connection for the configuration download\n";
        result.exit_code = 1;
        done = true;
        return;
      }
      startup.on_alert_button(tag, button);
    };

    // The desktop's stand-in for the app resigning and regaining the active state.
    const auto on_signal = +[](gpointer change) -> gboolean {
      (*static_cast<std::function<void()>*>(change))();
      // Returning G_SOURCE_CONTINUE keeps the source, so repeated signals keep working.
      return G_SOURCE_CONTINUE;
    };
    // Each change is said, so that whoever sent the signal knows when it was taken.
    std::function<void()> resign_active = [&] {
      core.pause();
      std::cout << "vexel-app: inactive after " << result.frames_drawn << " frames drawn"
                << std::endl;
    };
    std::function<void()> become_active = [&] {
      core.resume();
      std::cout << "vexel-app: active again after " << result.frames_drawn << " frames drawn, "
                << result.frames_paused << " of them inactive" << std::endl;
    };
    // GLib dispatches these on the run loop, not inside the signal handler, so they may touch the
    // core.
    const guint inactive_source = g_unix_signal_add(SIGUSR1, on_signal, &resign_active);
    const guint active_source = g_unix_signal_add(SIGUSR2, on_signal, &become_active);

    // The download is posted so it starts only once the loop runs.
    loop.post([&] { startup.download_latest_configs(); });
    // A walk ends where the user leaves the creation: the page is back and covers the camera.
    loop.run_until(
        [&] { return done || (!o.presses.empty() && walk_done() && controller.web_ui_visible()); },
        1e9);
    // The sources are removed while the std::functions they point to still exist.
    g_source_remove(inactive_source);
    g_source_remove(active_source);
    // The camera stops first so no more frames arrive, and the controller drops its pointer before
    // the frame loop is destroyed.
    camera.stop();
    controller.set_frame_loop(nullptr);
    frame_loop.reset();
  } catch (const std::exception& e) {
    // The counts gathered so far stay in result alongside the failure code.
    std::cerr << "vexel-app: " << e.what() << "\n";
    result.exit_code = 1;
  }
  return result;
}

}  // namespace app_program
