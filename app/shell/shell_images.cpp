/*
 * Draws the shell's chrome pictures in code rather than loading them. Each picture function makes
 * a Painter of fixed size and fills shapes in painting order, each later fill blending over the
 * earlier ones. A shape is a point-in-shape test (rect, rounded_rect, disc, ring, polygon,
 * segment), and its colour is either flat or a vertical gradient. Painter::fill checks each
 * pixel's four corners and samples 4 x 4 points only on edge pixels, then blends with
 * straight-alpha "over". take hands back the finished ResourceImage. make_shell_images calls every
 * picture function once, in a fixed order, and collects the results.
 */
#include "app/shell/shell_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

// Used only to place the star icon's points, which are 36 degrees (kPi / 5) apart.
constexpr double kPi = 3.14159265358979323846;

// Channels run 0 to 255 but are kept as doubles so blends and gradients stay exact until over()
// rounds them; alpha defaults to opaque.
struct Colour {
  double r = 0, g = 0, b = 0, a = 255;
};

// Linear blend with t clamped to [0, 1], so points past either end keep the end colour; e.g. t =
// 0.5 between red 38 and 14 gives 26.
Colour mix(const Colour& p, const Colour& q, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}

// A picture that shapes are painted onto, straight (not premultiplied) alpha; each shape's
// edge is smoothed by 4 x 4 samples a pixel.
class Painter {
 public:
  // The buffer is row-major RGBA, four bytes a pixel, zeroed so the picture starts fully
  // transparent; 64 x 49 gives 12544 bytes.
  Painter(const char* name, int width, int height) {
    image_.name = name;
    image_.width = width;
    image_.height = height;
    image_.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  }

  using Inside = std::function<bool(double x, double y)>;
  using Paint = std::function<Colour(double x, double y)>;

  // Paints where inside holds, in the colour paint gives at the pixel's centre. A pixel whose
  // four corners agree is taken whole (no shape here has features smaller than a pixel).
  void fill(const Inside& inside, const Paint& paint) {
    for (int y = 0; y < image_.height; ++y) {
      for (int x = 0; x < image_.width; ++x) {
        // The bools add up as 0 to 4. The corners at x + 1 and y + 1 are shared with the
        // neighbouring pixels, so adjacent pixels agree on their common edge.
        const int corners =
            inside(x, y) + inside(x + 1, y) + inside(x, y + 1) + inside(x + 1, y + 1);
        // Coverage is counted in sixteenths: all four corners inside counts as full, and none
        // inside counts as empty with no sampling at all.
        int hits = corners == 4 ? 16 : 0;
        if (corners != 0 && corners != 4) {
          for (int sy = 0; sy < 4; ++sy) {
            for (int sx = 0; sx < 4; ++sx) {
              // Sample centres fall at 0.125, 0.375, 0.625 and 0.875 of the pixel in each
              // direction.
              if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++hits;
            }
          }
        }
        // Coverage is hits / 16, e.g. 6 hits give 0.375 of the paint's alpha. The paint is
        // evaluated once, at the pixel centre.
        if (hits > 0) over(x, y, paint(x + 0.5, y + 0.5), hits / 16.0);
      }
    }
  }
  // The flat-colour form wraps the colour in a paint that ignores the position.
  void fill(const Inside& inside, const Colour& colour) {
    fill(inside, [colour](double, double) { return colour; });
  }

  int width() const { return image_.width; }
  int height() const { return image_.height; }
  // Moves the image out, leaving image_ moved-from, so this is the last call made on a Painter.
  ResourceImage take() { return std::move(image_); }

 private:
  // Porter-Duff "over" in straight alpha: the source alpha is scaled by coverage, ao = as + ad(1 -
  // as), and each channel is the alpha-weighted mix divided by ao. E.g. an opaque colour at
  // coverage 0.5 over a transparent pixel gives as = 0.5, ad = 0, so the channels keep the source
  // values and the alpha is 127.5, stored as 128.
  void over(int x, int y, const Colour& c, double coverage) {
    std::uint8_t* p = &image_.rgba[(static_cast<std::size_t>(y) * image_.width + x) * 4];
    const double as = c.a / 255 * coverage, ad = p[3] / 255.0;
    const double ao = as + ad * (1 - as);
    const auto channel = [&](double s, std::uint8_t d) {
      // Where both source and destination are fully transparent, ao is 0 and the channel is set to
      // 0 instead of dividing by zero.
      return ao <= 0 ? 0.0 : (s * as + d * ad * (1 - as)) / ao;
    };
    const double out[4] = {channel(c.r, p[0]), channel(c.g, p[1]), channel(c.b, p[2]), ao * 255};
    for (int i = 0; i < 4; ++i) {
      // lround rounds halves away from zero; the clamp keeps the result inside a byte.
      p[i] = static_cast<std::uint8_t>(std::clamp(std::lround(out[i]), 0L, 255L));
    }
  }

  ResourceImage image_;
};

using Inside = Painter::Inside;

// Half-open: x0 and y0 are inside, x1 and y1 are not. So rect(0, 0, 64, 1) covers row 0 fully,
// because its corners at y = 1 fall outside but all 16 samples fall inside.
Inside rect(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// The point is clamped into the rectangle shrunk by radius on each side, and it counts as inside
// when it lies within radius of that clamped point. Points in the middle clamp to themselves
// (distance 0), and only the corners become arcs.
Inside rounded_rect(double x0, double y0, double x1, double y1, double radius) {
  return [=](double x, double y) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    const double cx = std::clamp(x, x0 + radius, x1 - radius);
    const double cy = std::clamp(y, y0 + radius, y1 - radius);
    return std::hypot(x - cx, y - cy) <= radius;
  };
}

// Closed disc: points exactly at radius count as inside.
Inside disc(double cx, double cy, double radius) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= radius; };
}

// Annulus with both bounds inclusive; the centre region below inner stays empty.
Inside ring(double cx, double cy, double inner, double outer) {
  return [=](double x, double y) {
    const double d = std::hypot(x - cx, y - cy);
    return d >= inner && d <= outer;
  };
}

// A convex or concave polygon, by the even-odd rule.
Inside polygon(std::vector<std::array<double, 2>> points) {
  // Casts a horizontal ray and toggles on each edge it crosses to the right of the point. j starts
  // at the last index, so the closing edge from the last point back to the first is included. The
  // first test is true only when the edge's ends lie on opposite sides of y, so the division that
  // follows never divides by zero.
  return [points](double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const auto& a = points[i];
      const auto& b = points[j];
      if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) {
        in = !in;
      }
    }
    return in;
  };
}

// A thick line from (ax, ay) to (bx, by) with round ends.
Inside segment(double ax, double ay, double bx, double by, double half_width) {
  // Projects the point onto the line, with t clamped to [0, 1] to give the nearest point on the
  // segment. Past either end the nearest point is the endpoint itself, which is what gives the
  // round caps.
  return [=](double x, double y) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width;
  };
}

// The gradient runs from top at y = 0 to bottom at y = height. Because fill passes pixel centres,
// the first row gets t = 0.5 / height.
Painter::Paint vertical(const Colour& top, const Colour& bottom, double height) {
  return [=](double, double y) { return mix(top, bottom, y / height); };
}

// The bars' dark blue, lighter at the top.
const Colour kBarTop{38, 72, 110};
const Colour kBarBottom{14, 32, 54};
// The button face's gradient, light at the top.
const Colour kButtonTop{74, 128, 186};
const Colour kButtonBottom{36, 78, 128};
// The outer shape is filled in this colour first, and what the inner shape leaves uncovered forms
// the button's border.
const Colour kButtonEdge{10, 26, 46};
// The single colour of every tab icon, drawn on a transparent background.
const Colour kGlyph{48, 56, 64};

// A gradient over the whole bar, then a light top row and a dark bottom row (row 48) painted over
// it.
ResourceImage titlebar_background() {
  Painter p("titlebar_background.png", 64, 49);
  p.fill(rect(0, 0, 64, 49), vertical(kBarTop, kBarBottom, 49));
  p.fill(rect(0, 0, 64, 1), Colour{120, 160, 205});
  p.fill(rect(0, 48, 64, 49), Colour{4, 10, 20});
  return p.take();
}

// A light gradient with a grey line along the top row.
ResourceImage footer_background() {
  Painter p("footer_background.png", 64, 54);
  p.fill(rect(0, 0, 64, 54), vertical({246, 248, 250}, {214, 219, 225}, 54));
  p.fill(rect(0, 0, 64, 1), Colour{150, 158, 168});
  return p.take();
}

// Tiled behind the selected tab: a light blue with faint diagonal lines.
ResourceImage footer_selected() {
  Painter p("footer_selected.png", 8, 8);
  p.fill(rect(0, 0, 8, 8), Colour{196, 214, 234});
  // fmod(x + y, 8) < 1 picks a one-pixel diagonal band. Its period equals the 8-pixel tile, so the
  // stripes continue across tile edges. Coordinates here are never negative, so fmod does not flip
  // sign.
  p.fill([](double x, double y) { return std::fmod(x + y, 8.0) < 1.0; }, Colour{182, 202, 226});
  return p.take();
}

// The order matters: the edge colour fills the outer shape, then the gradient covers the inner
// shape, leaving the border visible between them. The gradient spans the whole picture height, not
// the shape's.
void button_face(Painter& p, const Inside& shape, const Inside& inner) {
  p.fill(shape, kButtonEdge);
  p.fill(inner, vertical(kButtonTop, kButtonBottom, p.height()));
}

// The left-hand bar button: a face whose left end is a point.
ResourceImage btn_back() {
  Painter p("btn_back.png", 65, 34);
  // Builds the pointed outline inset by a given amount. The tip moves 1.4 per unit of inset while
  // the other sides move 1, so shape(1) has its top at 5, bottom at 29, right side at 60 and tip
  // at (4.4, 17).
  const auto shape = [](double inset) {
    const double t = 4 + inset, b = 30 - inset;
    return polygon({{12 + inset, t},
                    {61 - inset, t},
                    {61 - inset, b},
                    {12 + inset, b},
                    {3 + inset * 1.4, 17}});
  };
  button_face(p, shape(0), shape(1));
  return p.take();
}

ResourceImage btn_normal() {
  Painter p("btn_normal.png", 65, 34);
  // The inner shape is inset by 1 with its radius reduced by 1, so the border keeps an even width
  // around the corners.
  button_face(p, rounded_rect(4, 4, 61, 30, 5), rounded_rect(5, 5, 60, 29, 4));
  return p.take();
}

// The progress panel's buttons.
ResourceImage button() {
  Painter p("button.png", 124, 41);
  button_face(p, rounded_rect(1, 1, 123, 40, 7), rounded_rect(2, 2, 122, 39, 6));
  // A half-transparent light line across row 2 blends over the face's top.
  p.fill(rect(8, 2, 116, 3), Colour{150, 190, 235, 160});
  return p.take();
}

// The logo the title bar shows in place of a title: a row of stepped blocks in two greens.
ResourceImage qblogo() {
  Painter p("qblogo.png", 120, 30);
  for (int block = 0; block < 10; ++block) {
    // Blocks start every 11.6 pixels and are 10.6 wide, leaving a gap of 1. Heights follow 8 + (7
    // * block) % 12: block 0 is 8, block 1 is 15, block 2 is 10, block 3 is 17. All blocks sit on
    // y = 28, and the last one ends at 117 of 120.
    const double x0 = 2 + block * 11.6, step = 8 + (block * 7) % 12;
    const double top = 28 - step;
    p.fill(rect(x0, top, x0 + 10.6, 28), Colour{88, 150, 60});
    // A 3-pixel lighter cap along each block's top.
    p.fill(rect(x0, top, x0 + 10.6, top + 3), Colour{132, 208, 96});
  }
  return p.take();
}

// Paints each part in turn in the glyph colour on a 30 x 30 transparent picture; overlapping parts
// simply overlap.
ResourceImage icon(const char* name, const std::vector<Inside>& parts) {
  Painter p(name, 30, 30);
  for (const Inside& part : parts) p.fill(part, kGlyph);
  return p.take();
}

ResourceImage star_icon() {
  std::vector<std::array<double, 2>> points;
  // Ten points alternate between radius 13 and 5.5, 36 degrees apart, starting straight up. Point
  // 0 is (15, 2.5), and each inner point sits between two outer tips.
  for (int i = 0; i < 10; ++i) {
    const double angle = -kPi / 2 + i * kPi / 5;
    const double radius = i % 2 == 0 ? 13 : 5.5;
    points.push_back({15 + radius * std::cos(angle), 15.5 + radius * std::sin(angle)});
  }
  return icon("ic_starred.png", {polygon(points)});
}

// The start-up splash: a light sky over a row of blocks, the logo in the middle.
ResourceImage splash(const char* name, int width, int height) {
  Painter p(name, width, height);
  p.fill(rect(0, 0, width, height), vertical({236, 244, 252}, {190, 216, 240}, height));
  // Eight ground columns; width 320 gives 40 pixels each.
  const double block = width / 8.0;
  for (int i = 0; i < 8; ++i) {
    // Column heights follow 1 + ((3i) % 4) * 0.25 blocks, giving 1, 1.75, 1.5, 1.25 and repeating.
    // For i = 1 at 320 x 480, top = 480 - 40 * 1.75 = 410.
    const double top = height - block * (1 + (i * 3) % 4 * 0.25);
    p.fill(rect(i * block, top, (i + 1) * block, height), Colour{120, 86, 58});
    // A green strip a quarter block deep caps each column.
    p.fill(rect(i * block, top, (i + 1) * block, top + block / 4), Colour{104, 170, 72});
  }
  // Five logo blocks, each a tenth of the width, centred horizontally, standing on a baseline at
  // 45% of the height. At 320 x 480: size 32, left 80, base 216.
  const double size = width / 10.0, left = (width - 5 * size) / 2, base = height * 0.45;
  for (int i = 0; i < 5; ++i) {
    // Block heights cycle through 1, 1.5 and 2 sizes.
    const double top = base - size * (1 + (i % 3) * 0.5);
    // The +1 and -1 leave a 2-pixel gap between neighbouring blocks.
    p.fill(rect(left + i * size + 1, top, left + (i + 1) * size - 1, base), Colour{88, 150, 60});
    p.fill(rect(left + i * size + 1, top, left + (i + 1) * size - 1, top + size / 4),
           Colour{132, 208, 96});
  }
  return p.take();
}

}  // namespace

// The pictures are appended in the same order as the names listed with the declaration.
std::vector<ResourceImage> make_shell_images() {
  std::vector<ResourceImage> images;
  images.push_back(titlebar_background());
  images.push_back(footer_background());
  images.push_back(footer_selected());
  images.push_back(btn_back());
  images.push_back(btn_normal());
  images.push_back(button());
  images.push_back(qblogo());
  images.push_back(
      icon("ic_home.png", {polygon({{15, 3}, {28, 15}, {2, 15}}), rect(6, 14, 24, 27)}));
  images.push_back(
      icon("ic_nearby.png", {disc(15, 15, 3.5), ring(15, 15, 7, 9.5), ring(15, 15, 12, 14)}));
  images.push_back(star_icon());
  images.push_back(
      icon("ic_search.png", {ring(12, 12, 6.5, 9.5), segment(18.5, 18.5, 26, 26, 2.2)}));
  images.push_back(icon("ic_more.png", {disc(6, 15, 3), disc(15, 15, 3), disc(24, 15, 3)}));
  images.push_back(splash("Default.png", 320, 480));
  images.push_back(splash("Default-568h.png", 320, 568));
  images.push_back(splash("Default-Portrait.png", 768, 1024));
  return images;
}
