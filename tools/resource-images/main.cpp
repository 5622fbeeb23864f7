// resource-images: writes the renderer's generated pictures into a resources folder.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/render/resource_images.h"
#include "app/shell/shell_images.h"
#include "platform/command_line.h"
#include "sdk/core/png_writer.h"

namespace {

const char kUsage[] =
    "usage: resource-images RESOURCE_DIR\n"
    "Writes trackpoint.png, qbr.png, box.png, sky3.png, ui2.png and ui3.png, and the\n"
    "window's bars, buttons, icons and splash, our own generated pictures, into RESOURCE_DIR.\n"
    "The same program gives the same bytes.\n"
    "  --help     this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  const int code = platform::parse_command_line(
      argc, argv, "resource-images", kUsage,
      [&](const std::string& option, const char*) {
        // The tool has no options of its own, so every option that reaches this callback is a
        // usage error.
        throw platform::UsageError("unknown option " + option);
      },
      "resource directory", dir);
  // A non-negative code means the parser already handled help or a usage error.
  if (code >= 0) return code;
  try {
    // A slash is appended so that image names can be concatenated. An empty dir stays empty, which
    // writes into the current directory.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::vector<ResourceImage> images = make_resource_images();
    // The shell's images are appended after the renderer's, so both sets go out in one pass. A
    // name that appears in both sets is written twice, and the later write wins.
    for (ResourceImage& image : make_shell_images()) images.push_back(std::move(image));
    for (const ResourceImage& image : images) {
      // Each image is RGBA with tightly packed rows, so the stride is width * 4 bytes.
      vision::write_png_file(dir + image.name, image.rgba.data(), image.width, image.height, 4,
                             image.width * 4, 9);
    }
  } catch (const std::exception& e) {
    // The first failed write stops the run with exit code 1. Images written before it stay on
    // disk.
    std::cerr << "resource-images: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
