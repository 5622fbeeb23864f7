// vexel-app: runs the app on a sequence folder (the camera and motion sensors), in a window
// where there is a display, and can write drawn frames as PNG images.
#include <cstddef>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/net/transfer.h"
#include "platform/command_line.h"
#include "tools/vexel-app/app_main.h"
#include "tools/vexel-app/window_main.h"

namespace {

// Passed to parse_command_line and to report_usage_error; every option it lists but --headless and
// --help is handled by the option lambda in main.
const char kUsage[] =
    "usage: vexel-app [options] SEQUENCE_DIR [LINK]\n"
    "       vexel-app LINK | --open LINK\n"
    "Runs the app with the sequence folder as its camera and motion sensors: start-up, then\n"
    "every frame through the core, drawn as the phone's screen shows it, in a window where\n"
    "there is a display. LINK, a link of the app's own scheme (realmscope://TYPE/ID[/ACTION]),\n"
    "is handed to the app running in this desktop session, or opened by the new one; so is\n"
    "the link of --open.\n"
    "  --headless         no window: draw offscreen only (the default without a display)\n"
    "  --resources DIR    the app's resources (default: the folder found beside the program)\n"
    "  --documents DIR    the app's Documents folder (default: Documents in the data folder)\n"
    "  --real-time yes|no frames at the pace of their time stamps, or as fast as they can be\n"
    "                     drawn (default yes)\n"
    "  --frames N         stop after N drawn frames (default: the whole sequence)\n"
    "  --view WxH         the GL view's size (default 320x480)\n"
    "  --png-out DIR      write drawn frames there as frame-NNNNNN.png\n"
    "  --png-every N      write frames 0, N, 2N, ... (default 10)\n"
    "  --config-url URL   the configuration bundle's base address (default: none)\n"
    "  --service-url URL  the local web service (tools/vexel-service) to download from\n"
    "  --open LINK        open a link of the app's own scheme at launch, e.g.\n"
    "                     realmscope://world/ID/open (a creation, downloaded and opened)\n"
    "  --tap-at F[,X,Y]   tap the view at drawn frame F, or the first later frame whose screen\n"
    "                     takes touches, at X,Y points (default: the centre)\n"
    "  --world-frames N   stop once the world has been drawn on N tracked frames (with\n"
    "                     presses: once they are all made)\n"
    "  --press P          a press a user makes, after the one given before it (repeatable):\n"
    "                     a title-bar button (done, back, cancel, or right: the custom\n"
    "                     button, Save while placing) when the bar shows it, or X,Y: a tap;\n"
    "                     then @SCREEN to wait for that mode screen (initialization,\n"
    "                     map_builder, world_placement, screenshot_view, world_viewer_view)\n"
    "                     and +N for N drawn frames on it or after the press before (default\n"
    "                     10), e.g. right@world_placement+30. The run ends once all are made\n"
    "                     and the page is back\n"
    "  --help             this text\n"
    "SIGUSR1 makes the app inactive (the core pauses), SIGUSR2 active again; in a window,\n"
    "minimising it does. In a window the sequence plays again and again until it closes.\n";

// "F" or "F,X,Y".
void parse_tap(const std::string& option, const char* value, app_program::AppOptions& o) {
  // Without a comma, find gives npos and substr(0, npos) takes the whole text as the frame, e.g.
  // "40" sets only tap_frame and leaves tap_x and tap_y as they were.
  const std::string text = value;
  const std::size_t first = text.find(',');
  // Frame 0 is allowed here, unlike the other counts, which start at 1.
  o.tap_frame = static_cast<int>(
      platform::parse_count_option(option, text.substr(0, first).c_str(), 0, 1 << 30));
  if (first == std::string::npos) return;
  const std::size_t second = text.find(',', first + 1);
  // One comma, as in "40,100", is neither form.
  if (second == std::string::npos) throw platform::UsageError(option + " wants F or F,X,Y");
  // For "40,100,200" first is 2 and second is 6, so X is the 3 characters from index 3 ("100") and
  // Y is the rest ("200").
  o.tap_x =
      platform::parse_number_option(option, text.substr(first + 1, second - first - 1).c_str());
  o.tap_y = platform::parse_number_option(option, text.substr(second + 1).c_str());
  // Only negatives are refused; points beyond the view are not checked here.
  if (o.tap_x < 0 || o.tap_y < 0) throw platform::UsageError(option + " wants X,Y of 0 or more");
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global set-up must come before any thread starts.
  network::Transfer::global_init();
  app_program::AppOptions o;
  // A flag without a value, which the option walker below does not know.
  bool headless = false;
  // --headless may stand anywhere after the program name and is dropped from the list the walker
  // sees; argv[0] is always kept, even if it reads --headless.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--headless") {
      headless = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  std::vector<std::string> arguments;
  const int code = platform::parse_command_line(
      static_cast<int>(args.size()), args.data(), "vexel-app", kUsage,
      [&](const std::string& option, const char* value) {
        if (option == "--resources") {
          o.resources_dir = value;
        } else if (option == "--documents") {
          o.documents_dir = value;
        } else if (option == "--real-time") {
          const std::string v = value;
          if (v != "yes" && v != "no") throw platform::UsageError("--real-time wants yes or no");
          o.paced = v == "yes";
        } else if (option == "--frames") {
          // Counts run from 1 to 1 << 30 (1073741824), so the cast to int cannot overflow.
          o.max_frames = static_cast<int>(platform::parse_count_option(option, value, 1, 1 << 30));
        } else if (option == "--view") {
          platform::parse_size_option(option, value, o.view_width, o.view_height);
        } else if (option == "--png-out") {
          o.png_dir = value;
        } else if (option == "--png-every") {
          o.png_every = static_cast<int>(platform::parse_count_option(option, value, 1, 1 << 30));
        } else if (option == "--config-url") {
          o.config_base_url = value;
        } else if (option == "--service-url") {
          o.service_url = value;
        } else if (option == "--open") {
          o.open_link = value;
        } else if (option == "--tap-at") {
          parse_tap(option, value, o);
        } else if (option == "--press") {
          try {
            // parse_press reports a bad press with std::invalid_argument; rewrapping it as a
            // UsageError makes it a usage error with the option's name in front.
            o.presses.push_back(app_program::parse_press(value));
          } catch (const std::invalid_argument& e) {
            throw platform::UsageError(std::string("--press: ") + e.what());
          }
        } else if (option == "--world-frames") {
          o.world_frames =
              static_cast<int>(platform::parse_count_option(option, value, 1, 1 << 30));
        } else {
          // An option not named above is a usage error.
          throw platform::UsageError("unknown option " + option);
        }
      },
      [&](const std::string& argument) { arguments.push_back(argument); });
  // A code of 0 or more ends the program with that code; a negative one means the options were
  // taken and the run goes on.
  if (code >= 0) return code;
  std::string link;
  for (const std::string& argument : arguments) {
    std::string& slot = app_program::is_app_link(argument) ? link : o.sequence_dir;
    if (!slot.empty() || arguments.size() > 2) {
      return platform::report_usage_error("vexel-app", "too many arguments", kUsage);
    }
    slot = argument;
  }
  // A link alone, positional or from --open, is enough, since launch_app may hand it to an app
  // already running.
  if (o.sequence_dir.empty() && link.empty() && o.open_link.empty()) {
    return platform::report_usage_error("vexel-app", "a sequence folder is needed", kUsage);
  }
  app_program::AppResult result;
  // launch_app returns an exit code when it ends the run itself (a link handed over, or no app to
  // take it); with no value it has filled result.
  if (const std::optional<int> handed = app_program::launch_app(o, link, headless, result)) {
    return *handed;
  }
  // One summary line; the creation's details appear only with --open, the tapped frame only when a
  // tap was made, and the PNG count only with --png-out.
  std::cout << "vexel-app: " << result.frames_drawn << " frames drawn, " << result.frames_tracked
            << " of them tracked";
  if (result.frames_paused > 0) std::cout << ", " << result.frames_paused << " while inactive";
  if (!o.open_link.empty()) {
    std::cout << "; creation " << (result.session_opened ? "opened" : "not opened");
    if (result.tapped_frame >= 0) std::cout << ", tapped at frame " << result.tapped_frame;
    std::cout << ", world drawn on " << result.frames_world_drawn << " tracked frames";
  }
  if (!o.png_dir.empty()) std::cout << ", " << result.pngs_written << " written to " << o.png_dir;
  std::cout << "\n";
  // A second line, only when presses were asked for, counts those made against those given and
  // lists each one made.
  if (!o.presses.empty()) {
    std::cout << "vexel-app: " << result.presses_made.size() << " of " << o.presses.size()
              << " presses made";
    for (const std::string& press : result.presses_made) std::cout << "; " << press;
    std::cout << "\n";
  }
  // Screens are joined by ", " with no leading separator, or shown as "none" when there are none.
  std::cout << "vexel-app: screens shown: ";
  if (result.screens_shown.empty()) std::cout << "none";
  for (std::size_t i = 0; i < result.screens_shown.size(); ++i) {
    std::cout << (i > 0 ? ", " : "") << result.screens_shown[i];
  }
  std::cout << "\n";
  // The process ends with the run's exit code, whatever the summary printed.
  return result.exit_code;
}
