#include "app/render/resource_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A small fixed hash for repeatable noise.
double noise(int x, int y, int seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                    static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffff) / 65535.0;
}

struct Canvas {
  ResourceImage image;
  Canvas(const char* name, int w, int h) {
    image.name = name;
    image.width = w;
    image.height = h;
    image.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
  }
  void set(int x, int y, double r, double g, double b, double a = 255) {
    std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    p[0] = to_byte(r);
    p[1] = to_byte(g);
    p[2] = to_byte(b);
    p[3] = to_byte(a);
  }
};

// A small soft white dot in the middle of a clear square: the renderer draws each map point
// as a 32-pixel sprite, and a dot filling the square would hide the camera image under a map
// of a few hundred points. Opaque out to 4 texels, clear from 9: at the sprite's size a dot
// 4 pixels across with a soft rim out to 9.
ResourceImage trackpoint() {
  Canvas c("trackpoint.png", 64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
      c.set(x, y, 255, 255, 255, 255 * std::clamp((9 - d) / 5, 0.0, 1.0));
    }
  }
  return c.image;
}

// A logo strip: a row of stepped blocks in two greens on a translucent dark bar.
ResourceImage logo() {
  Canvas c("qbr.png", 256, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int block = x / 16, step = 4 + (block * 5) % 12;
      const bool filled = y >= 32 - 4 - step && y < 28 && x % 16 != 0;
      if (filled) {
        const bool top = y < 32 - step;
        c.set(x, y, top ? 120 : 90, top ? 200 : 140, top ? 90 : 60, 255);
      } else {
        c.set(x, y, 20, 24, 28, 110);
      }
    }
  }
  return c.image;
}

// Earth layers seen from inside the hole: the four walls in the left half (two above two),
// the bottom in the right half, as the backdrop's texture coordinates expect.
ResourceImage box() {
  Canvas c("box.png", 256, 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const bool bottom = x >= 128;
      // Texture row 1 (the surface) is the picture's top row.
      const double depth = bottom ? 1.0 : (y < 128 ? y / 128.0 : (y - 128) / 128.0);
      const double n = noise(x / 4, y / 4, 3);
      double r = 120 - 50 * depth, g = 85 - 40 * depth, b = 55 - 25 * depth;
      if (!bottom && depth < 0.08) {
        r = 70, g = 140, b = 60;  // turf at the rim
      }
      if (n > 0.93) r += 60, g += 60, b += 60;  // stones
      c.set(x, y, r * (0.85 + 0.3 * n), g * (0.85 + 0.3 * n), b * (0.85 + 0.3 * n));
    }
  }
  return c.image;
}

// A sky from deep blue at the top to pale at the horizon, with soft cloud bands.
ResourceImage sky() {
  Canvas c("sky3.png", 256, 256);
  for (int y = 0; y < 256; ++y) {
    const double t = y / 255.0;
    for (int x = 0; x < 256; ++x) {
      const double cloud =
          std::max(0.0, std::sin(x * 0.05 + y * 0.02) * std::sin(y * 0.09) - 0.55) * 2.2;
      const double r = 60 + 150 * t, g = 110 + 120 * t, b = 220 + 30 * t;
      c.set(x, y, r + (255 - r) * cloud, g + (255 - g) * cloud, b + (255 - b) * cloud);
    }
  }
  return c.image;
}

// The overlay atlas: translucent panels and white rounded buttons on a grid of 128-pixel cells.
ResourceImage ui_atlas() {
  Canvas c("ui2.png", 1024, 1024);
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024; ++x) {
      if (x >= 4 && x < 10 && y >= 4 && y < 10) {
        c.set(x, y, 30, 34, 40, 170);  // the flat patch stretched under the placement bars
        continue;
      }
      const int cx = x % 128, cy = y % 128, cell = (y / 128) * 8 + x / 128;
      const double dx = std::max(0.0, std::abs(cx - 63.5) - 48),
                   dy = std::max(0.0, std::abs(cy - 63.5) - 48);
      const double d = std::hypot(dx, dy);
      if (d < 12) {
        const double a = d > 11 ? 255 * (12 - d) : 255;
        if (cell % 2 == 0) {
          c.set(x, y, 255, 255, 255, a);
        } else {
          c.set(x, y, 30, 34, 40, a * 0.7);
        }
      }
    }
  }
  return c.image;
}

// A 5 x 7 capital font for the atlas captions: seven rows of five cells, '#' set.
const char* const* glyph(char letter) {
  struct Glyph {
    char letter;
    const char* rows[7];
  };
  static const Glyph kFont[] = {
      {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
      {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
      {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
      {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
      {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
      {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
      {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
      {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
      {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
      {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
      {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
      {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
      {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
      {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
      {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
      {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
      {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
      {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
      {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
      {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
      {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
      {'<', {"    #", "   # ", "  #  ", " #   ", "  #  ", "   # ", "    #"}},
      {'>', {"#    ", " #   ", "  #  ", "   # ", "  #  ", " #   ", "#    "}},
  };
  for (const Glyph& g : kFont) {
    if (g.letter == letter) return g.rows;
  }
  return nullptr;  // a space
}

void fill_rect(Canvas& c, int x0, int y0, int w, int h, double r, double g, double b, double a) {
  for (int y = std::max(0, y0); y < std::min(c.image.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(c.image.width, x0 + w); ++x) c.set(x, y, r, g, b, a);
  }
}

// A rounded rectangle with a one-pixel soft rim; ring > 0 leaves only a border that wide.
void rounded_rect(Canvas& c, int x0, int y0, int w, int h, double radius, double r, double g,
                  double b, double a, double ring = 0) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      // Signed distance to the rounded outline, positive inside.
      const double qx = std::abs(x + 0.5 - x0 - w / 2.0) - (w / 2.0 - radius);
      const double qy = std::abs(y + 0.5 - y0 - h / 2.0) - (h / 2.0 - radius);
      const double depth = radius - std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) -
                           std::min(std::max(qx, qy), 0.0);
      double cover = std::clamp(depth, 0.0, 1.0);
      if (ring > 0) cover *= std::clamp(ring + 1 - depth, 0.0, 1.0);
      if (cover > 0) c.set(x, y, r, g, b, a * cover);
    }
  }
}

void disc(Canvas& c, double cx, double cy, double radius, double r, double g, double b, double a,
          double inner = 0) {
  for (int y = static_cast<int>(cy - radius) - 1; y <= static_cast<int>(cy + radius) + 1; ++y) {
    for (int x = static_cast<int>(cx - radius) - 1; x <= static_cast<int>(cx + radius) + 1; ++x) {
      if (x < 0 || y < 0 || x >= c.image.width || y >= c.image.height) continue;
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double cover =
          std::clamp(radius - d, 0.0, 1.0) * (inner > 0 ? std::clamp(d - inner, 0.0, 1.0) : 1.0);
      if (cover > 0) c.set(x, y, r, g, b, a * cover);
    }
  }
}

// Text of the 5 x 7 font at `scale` pixels a cell, centred in the box; vertical stacks the
// letters from top to bottom.
void caption(Canvas& c, int x0, int y0, int w, int h, const std::string& text, int scale,
             bool vertical = false) {
  const int n = static_cast<int>(text.size());
  const int step = vertical ? 8 * scale : 6 * scale;
  const int tw = vertical ? 5 * scale : n * step - scale,
            th = vertical ? n * step - scale : 7 * scale;
  const int left = x0 + (w - tw) / 2, top = y0 + (h - th) / 2;
  for (int i = 0; i < n; ++i) {
    const char* const* rows = glyph(text[static_cast<std::size_t>(i)]);
    if (rows == nullptr) continue;
    const int gx = vertical ? left : left + i * step, gy = vertical ? top + i * step : top;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (rows[row][col] == '#') {
          fill_rect(c, gx + col * scale, gy + row * scale, scale, scale, 255, 255, 255, 255);
        }
      }
    }
  }
}

// A one-pixel strip of white whose opacity runs from `from` to `to` along its length.
void strip(Canvas& c, int x0, int y0, bool along_x, int length, double from, double to) {
  for (int i = 0; i < length; ++i) {
    const double a = from + (to - from) * i / (length - 1);
    c.set(along_x ? x0 + i : x0, along_x ? y0 : y0 + i, 255, 255, 255, a);
  }
}

// The second overlay atlas: the screens' bars, buttons, captions, hints, the coverage disc and
// its sprites, and the edge strips of the tracking warning, each where the screens look for it
// (atlas pixels, as drawn on the larger screens).
ResourceImage ui_atlas_3() {
  Canvas c("ui3.png", 1024, 1024);
  // Bars stretched over the screen width: the instruction bar and the capture footer.
  for (int y = 318; y < 512; ++y)
    fill_rect(c, 0, y, 8, 1, 22, 26, 32, 170 + 50.0 * (y - 318) / 193);
  fill_rect(c, 20, 398, 6, 116, 14, 16, 20, 225);
  // Instruction captions for the initialisation, map-builder and placement screens.
  caption(c, 340, 182, 340, 136, "TAP TO START", 4);
  caption(c, 680, 182, 340, 136, "MOVE SLOWLY", 4);
  caption(c, 0, 23, 510, 136, "WALK AROUND", 5);
  caption(c, 510, 613, 510, 136, "ALMOST DONE", 5);
  caption(c, 510, 23, 510, 136, "DRAG TO PLACE", 5);
  // The placement panels: titles and pill buttons.
  caption(c, 3, 540, 100, 20, "SCALE", 2);
  caption(c, 110, 540, 106, 20, "STAND", 2);
  const struct {
    int x, w;
    const char* text;
  } pills[] = {{4, 82, "SMALL"}, {99, 120, "FULL"}, {229, 158, "FLAT"}, {396, 134, "UPRIGHT"}};
  for (const auto& p : pills) {
    rounded_rect(c, p.x, 564, p.w, 30, 14, 255, 255, 255, 230, 2);
    caption(c, p.x, 564, p.w, 30, p.text, 2);
  }
  caption(c, 1, 597, 30, 312, "HEIGHT", 3, true);
  // The capture button: a light pill with a camera on it.
  rounded_rect(c, 93, 340, 204, 84, 30, 245, 245, 245, 240);
  rounded_rect(c, 160, 358, 70, 48, 8, 40, 44, 52, 255);
  fill_rect(c, 180, 352, 24, 8, 40, 44, 52, 255);
  disc(c, 195, 382, 17, 245, 245, 245, 255, 13);
  // Hints beside the button: share on the left pointing right, add on the right pointing left.
  rounded_rect(c, 510, 798, 182, 72, 18, 20, 24, 30, 180);
  caption(c, 510, 798, 150, 72, "SHARE", 4);
  caption(c, 640, 798, 40, 72, ">", 4);
  rounded_rect(c, 693, 798, 182, 72, 18, 20, 24, 30, 180);
  caption(c, 705, 798, 40, 72, "<", 4);
  caption(c, 735, 798, 130, 72, "ADD", 4);
  caption(c, 693, 941, 154, 46, "LOOKING", 3);
  // The coverage disc, its slice and the camera marker (also the circling dot).
  disc(c, 224, 800, 186, 20, 24, 30, 120);
  disc(c, 224, 800, 186, 255, 255, 255, 90, 178);
  for (int y = 941; y < 980; ++y) {
    const double inset = 12.0 * (y - 941) / 38;  // narrower towards the centre of the disc
    for (int x = 552; x < 636; ++x) {
      if (x + 0.5 >= 552 + inset && x + 0.5 <= 636 - inset) c.set(x, y, 255, 255, 255, 230);
    }
  }
  disc(c, 62.5, 1004.5, 16, 255, 255, 255, 255);
  // Edge strips of the tracking warning, opaque at the screen edge they stand on.
  strip(c, 342, 330, false, 199, 230, 0);  // north: top edge first
  strip(c, 331, 330, false, 199, 0, 230);  // south: bottom edge last
  strip(c, 352, 320, true, 199, 230, 0);   // west
  strip(c, 352, 332, true, 199, 0, 230);   // east
  return c.image;
}

}  // namespace

std::vector<ResourceImage> make_resource_images() {
  return {trackpoint(), logo(), box(), sky(), ui_atlas(), ui_atlas_3()};
}
