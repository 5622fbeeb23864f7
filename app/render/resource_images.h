// Our own pictures for the renderer and the backdrop, generated so that the app ships no
// borrowed art: the point sprite, the logo strip, the box atlas of five faces (the backdrop's
// layout), the sky picture and the two overlay atlases. Deterministic; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ResourceImage {
  std::string name;  // file name in the resources folder
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first
};

// "trackpoint.png", "qbr.png", "box.png", "sky3.png", "ui2.png", "ui3.png", in that order.
std::vector<ResourceImage> make_resource_images();
