#include "app/render/resource_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// A soft white disc whose alpha falls off towards the rim.
ResourceImage trackpoint() {
  Canvas c("trackpoint.png", 64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32) / 30;
      const double ring = d < 1 ? (d > 0.7 ? 1.0 : 0.55 + 0.45 * d / 0.7) : 0;
      c.set(x, y, 255, 255, 255, 255 * ring);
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

}  // namespace

std::vector<ResourceImage> make_resource_images() {
  return {trackpoint(), logo(), box(), sky(), ui_atlas()};
}
