// world-snapshot: renders a window of a saved world offscreen and writes it as a PNG.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/app_paths.h"
#include "platform/command_line.h"
#include "sdk/core/png_writer.h"
#include "tools/world-snapshot/world_snapshot.h"

namespace {

// Shown for --help and after usage errors. The --window bound of 22 is the region's 32 chunks less
// the 10 the window spans.
const char kUsage[] =
    "usage: world-snapshot [options] REGION_FILE\n"
    "Loads a 10 x 10 chunk window of the region file with the app's loader and engine and\n"
    "writes what it draws, seen from the given angle, as a PNG image.\n"
    "  --output PATH      image to write (default snapshot.png)\n"
    "  --resources DIR    folder with blockterra.yaml and terrain2.png (default: the\n"
    "                     checkout's resources, found beside the program or above it)\n"
    "  --window X,Z       region chunk of the window's first column and row, 0..22 (default 0,0)\n"
    "  --ymin N           lowest block height shown (default 0)\n"
    "  --ymax N           highest block height shown (default 127)\n"
    "  --azimuth DEG      turn about the up axis (default 45)\n"
    "  --elevation DEG    angle above the horizon, 90 straight down (default 35)\n"
    "  --size WxH         image size (default 640x480)\n"
    "  --budget N         triangle budget (default: the app's setting)\n"
    "  --help             this text\n";

// Splits at the first comma and bounds each part to 0..22; for example, "3,7" gives x 3 and z 7.
// Input with no comma is a usage error.
void parse_window(const char* text, int& x, int& z) {
  const char* comma = std::strchr(text, ',');
  if (!comma) throw platform::UsageError("--window wants X,Z");
  const std::string first(text, comma);
  x = static_cast<int>(platform::parse_count_option("--window", first.c_str(), 0, 22));
  z = static_cast<int>(platform::parse_count_option("--window", comma + 1, 0, 22));
}

}  // namespace

int main(int argc, char** argv) {
  SnapshotOptions o;
  std::string output = "snapshot.png";
  // The callback gets each option with its value, and the positional argument goes to
  // o.region_path. A non-negative result means the program should stop with that status.
  const int code = platform::parse_command_line(
      argc, argv, "world-snapshot", kUsage,
      [&](const std::string& option, const char* value) {
        if (option == "--output") {
          output = value;
        } else if (option == "--resources") {
          o.resource_dir = value;
        } else if (option == "--window") {
          parse_window(value, o.window_x, o.window_z);
        } else if (option == "--ymin") {
          // Each y bound is checked only on its own here, because the options may come in any
          // order; the two are compared after parsing.
          o.ymin = static_cast<int>(platform::parse_count_option(option, value, 0, 255));
        } else if (option == "--ymax") {
          o.ymax = static_cast<int>(platform::parse_count_option(option, value, 0, 255));
        } else if (option == "--azimuth") {
          o.azimuth_degrees = platform::parse_number_option(option, value);
        } else if (option == "--elevation") {
          o.elevation_degrees = platform::parse_number_option(option, value);
        } else if (option == "--size") {
          platform::parse_size_option(option, value, o.width, o.height);
        } else if (option == "--budget") {
          // Without --budget the value stays -1, and the app's stored setting is used.
          o.triangle_budget = platform::parse_count_option(option, value, 0, 2000000000);
        } else {
          throw platform::UsageError("unknown option " + option);
        }
      },
      "region file", o.region_path);
  if (code >= 0) return code;
  if (o.ymax < o.ymin)
    return platform::report_usage_error("world-snapshot", "--ymax is below --ymin", kUsage);
  try {
    // Without --resources, the folder is found as the usage text says.
    o.resource_dir = platform::resources_folder_or(o.resource_dir);
    const Snapshot s = render_world_snapshot(o);
    // Four bytes per pixel and a stride of width*4 match the packed RGBA rows of the snapshot.
    vision::write_png_file(output, s.rgba.data(), s.width, s.height, 4, s.width * 4);
  } catch (const std::exception& e) {
    std::cerr << "world-snapshot: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
