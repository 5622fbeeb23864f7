/*
 * Checks a read-back frame against a model of layered quads. For each pixel it starts from the
 * frame drawn without the layers and walks the layers in order. local_of maps the pixel centre
 * into the quad's own coordinates, cover_of decides whether the quad covers it, and compose widens
 * a per-channel range over every texel sample the filtering allows. A drawn pixel outside its
 * range by more than the tolerance counts as a miss against the topmost layer that touched it. The
 * PNG helpers load, premultiply and save the images the check compares.
 */
#include "app/render/testing/frame_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

#include "sdk/core/png_codec.h"
#include "sdk/core/png_writer.h"

namespace gl::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Whether a quad covers a pixel centre: surely outside, within the edge margin where the
// rasteriser may go either way, or surely inside.
enum class Cover { no, maybe, yes };

struct Range {
  // The lowest and highest value red, green and blue may take at a pixel on the 0..255 scale; it
  // starts as a single point, the frame drawn without the layers.
  std::array<double, 3> lo, hi;
};

// Where a pixel centre falls in a layer's quad: coordinates in quad pixels from its top left.
struct Local {
  double x, y;
};

// Straight quads only shift by the top left. Turned ones rotate the offset back by degrees. At 0
// degrees the screen point (x, y + push) maps to (w/2, h/2), the quad's middle, so push moves the
// quad straight down from its centre.
Local local_of(const Layer& l, double cx, double cy) {
  if (!l.turned) return {cx - l.x, cy - l.y};
  const double t = l.degrees * kPi / 180, c = std::cos(t), s = std::sin(t);
  const double dx = cx - l.x, dy = cy - l.y;
  // The inverse turn; the quad's own frame has its top left at (-w/2, push - h/2).
  const double qx = dx * c + dy * s, qy = -dx * s + dy * c;
  return {qx + l.w / 2.0, qy - (l.push - l.h / 2.0)};
}

// The margin makes centres near an edge maybe rather than yes or no. With w = 10 on a straight
// quad, x = 0.005 is maybe, x = 0.5 is yes and x = 10.02 is no.
Cover cover_of(const Layer& l, const Local& p) {
  // Straight edges fall on pixel centres only when they lie on half pixels; a turned edge
  // meets a centre anywhere, within the rasteriser's arithmetic.
  const double m = l.turned ? 0.15 : 0.01;
  if (p.x < -m || p.y < -m || p.x > l.w + m || p.y > l.h + m) return Cover::no;
  if (p.x > m && p.y > m && p.x < l.w - m && p.y < l.h - m) return Cover::yes;
  return Cover::maybe;
}

// The texels nearest filtering may pick along one axis.
std::array<int, 2> texels(double first, double size, double along, double length, double e) {
  const double t = first + std::clamp(along, 0.0, length) / length * size;
  const int lo = static_cast<int>(std::floor(first));
  const int hi = static_cast<int>(std::ceil(first + size)) - 1;
  return {std::clamp(static_cast<int>(std::floor(t - e)), lo, hi),
          std::clamp(static_cast<int>(std::floor(t + e)), lo, hi)};
}

using Sample = std::array<double, 4>;  // RGBA, 0..255

// Wraps coordinates both ways, so u = -1 on a 256 wide atlas reads texel 255.
Sample texel(const Rgba8Image& atlas, int u, int v) {
  // The atlases repeat (their sides are powers of two).
  u = ((u % atlas.width) + atlas.width) % atlas.width;
  v = ((v % atlas.height) + atlas.height) % atlas.height;
  const std::uint8_t* t = atlas.at(u, v);
  return {static_cast<double>(t[0]), static_cast<double>(t[1]), static_cast<double>(t[2]),
          static_cast<double>(t[3])};
}

// Linear filtering at atlas coordinates (u, v), texel centres on half texels.
Sample bilinear(const Rgba8Image& atlas, double u, double v) {
  // Shifting by half a texel puts texel centres on whole numbers. u = 10.5 gives i = 10 and fx =
  // 0, which is texel 10 alone. u = 11.0 mixes texels 10 and 11 half and half.
  const double x = u - 0.5, y = v - 0.5;
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
  const double fx = x - i, fy = y - j;
  Sample out{};
  for (int c = 0; c < 4; ++c) {
    const double top = texel(atlas, i, j)[c] * (1 - fx) + texel(atlas, i + 1, j)[c] * fx;
    const double bottom = texel(atlas, i, j + 1)[c] * (1 - fx) + texel(atlas, i + 1, j + 1)[c] * fx;
    out[c] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

// What the texture unit may give at a pixel: one texel, nearest, when the quad shows more than
// a texel a pixel along some axis (minification); filtered between four when it shows at most
// one (the magnification filter is linear). At exactly one either may come.
std::vector<Sample> samples(const Layer& l, const Local& p) {
  std::vector<Sample> out;
  // Atlas texels per screen pixel along the denser axis. aw 64 drawn into w 32 gives 2, so only
  // nearest sampling applies. Equal sizes give 1, which falls in both branches.
  const double density = std::max(l.aw / l.w, l.ah / l.h);
  // The jitter on texture coordinates is wider for turned quads, whose sines and cosines carry
  // more rounding.
  const double e = l.turned ? 0.06 : 0.02;
  if (density > 0.999) {
    for (int u : texels(l.ax, l.aw, p.x, l.w, e)) {
      for (int v : texels(l.ay, l.ah, p.y, l.h, e)) out.push_back(texel(*l.atlas, u, v));
    }
  }
  if (density < 1.001) {
    const double u = l.ax + std::clamp(p.x, 0.0, static_cast<double>(l.w)) / l.w * l.aw;
    const double v = l.ay + std::clamp(p.y, 0.0, static_cast<double>(l.h)) / l.h * l.ah;
    // Four lookups at plus and minus e on each axis cover small coordinate errors in the texture
    // unit.
    for (double du : {-e, e}) {
      for (double dv : {-e, e}) out.push_back(bilinear(*l.atlas, u + du, v + dv));
    }
  }
  return out;
}

// Source-over with the texel tinted and faded. Under 100, texel 200, tint 1 and alpha 0.5 give
// 150.
double blend(double under, double texel, double tint, double alpha) {
  return under * (1 - alpha) + texel * tint * alpha;
}

// Blending is monotonic in the colour underneath, so blending the range's two ends with each
// sample and keeping the extremes bounds every outcome.
void compose(const Layer& l, const Local& p, Cover cover, Range& range) {
  // The ends start beyond any colour so that the first sample sets both of them.
  Range out;
  out.lo.fill(1e9);
  out.hi.fill(-1e9);
  const double tint[3] = {l.r, l.g, l.b};
  for (const Sample& t : samples(l, p)) {
    // Texel alpha on the 0..1 scale, times the layer's opacity.
    const double alpha = t[3] / 255.0 * l.a;
    for (int c = 0; c < 3; ++c) {
      out.lo[c] = std::min(out.lo[c], blend(range.lo[c], t[c], tint[c], alpha));
      out.hi[c] = std::max(out.hi[c], blend(range.hi[c], t[c], tint[c], alpha));
    }
  }
  for (int c = 0; c < 3; ++c) {
    // An edge pixel may also be left undrawn, so the range before this layer stays possible.
    if (cover == Cover::maybe) {
      out.lo[c] = std::min(out.lo[c], range.lo[c]);
      out.hi[c] = std::max(out.hi[c], range.hi[c]);
    }
    range.lo[c] = out.lo[c];
    range.hi[c] = out.hi[c];
  }
}

struct Box {
  int x0, y0, x1, y1;  // pixels, inclusive
};

// A straight quad gets a box one pixel wider on each side. A turned quad gets a square about its
// centre reaching push, plus half the diagonal, plus 2, which holds the quad at any angle.
Box box_of(const Layer& l) {
  if (!l.turned) {
    return {static_cast<int>(std::floor(l.x)) - 1, static_cast<int>(std::floor(l.y)) - 1,
            static_cast<int>(std::ceil(l.x + l.w)) + 1, static_cast<int>(std::ceil(l.y + l.h)) + 1};
  }
  const double reach = std::abs(l.push) + std::hypot(l.w, l.h) / 2 + 2;
  return {static_cast<int>(std::floor(l.x - reach)), static_cast<int>(std::floor(l.y - reach)),
          static_cast<int>(std::ceil(l.x + reach)), static_cast<int>(std::ceil(l.y + reach))};
}

// The count of wrong pixels charged to one layer name, and the place, colour and allowed range of
// the first of them.
struct Misses {
  int count = 0;
  int first_x = 0, first_y = 0;
  std::array<int, 3> got{};
  Range want{};
};

}  // namespace

// Expands 1 to 4 channel PNGs to RGBA. Grey is copied into red, green and blue. Grey with alpha
// takes its alpha from the second byte, and three-channel pixels get 255. A read that throws or
// gives an unusable shape returns an image of width 0.
Rgba8Image read_png_image(const std::string& path) {
  Rgba8Image image;
  int w = 0, h = 0, channels = 0;
  std::shared_ptr<unsigned char[]> pixels;
  try {
    pixels = vision::read_png_file(path, w, h, channels);
  } catch (const std::exception&) {
    return image;
  }
  if (!pixels || w <= 0 || h <= 0 || channels < 1 || channels > 4) return image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    const unsigned char* in = &pixels[i * channels];
    std::uint8_t* out = &image.rgba[i * 4];
    const bool colour = channels >= 3;
    out[0] = in[0];
    out[1] = colour ? in[1] : in[0];
    out[2] = colour ? in[2] : in[0];
    // Only 4 and 2 channel files carry an alpha of their own.
    out[3] = channels == 4 ? in[3] : channels == 2 ? in[1] : 255;
  }
  return image;
}

// (c * a + 127) / 255 rounds to nearest. For example, c = 255 and a = 128 give 32767 / 255, which
// is 128.
Rgba8Image premultiplied(Rgba8Image image) {
  // Stops before a trailing partial pixel, if the buffer length is not a multiple of 4.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const int a = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      image.rgba[i + c] = static_cast<std::uint8_t>((image.rgba[i + c] * a + 127) / 255);
  }
  return image;
}

void write_png_image(const std::string& path, const Rgba8Image& image) {
  // Four channels, and a row stride of width times 4 bytes with no padding.
  vision::write_png_file(path, image.rgba.data(), image.width, image.height, 4, image.width * 4);
}

Layer image_layer(const std::string& name, const Rgba8Image& atlas, float ax, float ay, float aw,
                  float ah, float x, float y, float w, float h, float alpha) {
  // Aggregate order: name, atlas, the atlas rectangle, then the screen rectangle. The tint stays 1
  // and the layer stays straight.
  Layer l{name, &atlas, ax, ay, aw, ah, x, y, w, h};
  l.a = alpha;
  return l;
}

Layer turned_layer(const std::string& name, const Rgba8Image& atlas, float ax0, float ay0,
                   float ax1, float ay1, float cx, float cy, float w, float h, float push,
                   float degrees, float r, float g, float b, float a) {
  // Turns the atlas corners into the origin and size that image_layer takes.
  Layer l = image_layer(name, atlas, ax0, ay0, ax1 - ax0, ay1 - ay0, cx, cy, w, h, a);
  l.turned = true;
  l.push = push;
  l.degrees = degrees;
  l.r = r;
  l.g = g;
  l.b = b;
  return l;
}

::testing::AssertionResult frame_matches(const Rgba8Image& drawn, const Rgba8Image& under,
                                         const std::vector<Layer>& layers, int tolerance) {
  // An empty drawn frame has no pixels to check, and frames of unequal size cannot be compared
  // pixel for pixel.
  if (drawn.width != under.width || drawn.height != under.height || drawn.rgba.empty()) {
    return ::testing::AssertionFailure() << "the two frames differ in size or are empty";
  }
  std::vector<Box> boxes;
  // Boxes are computed once per layer, indexed like layers.
  for (const Layer& l : layers) boxes.push_back(box_of(l));
  // An ordered map, so the report lists layer names alphabetically.
  std::map<std::string, Misses> misses;
  for (int py = 0; py < drawn.height; ++py) {
    for (int px = 0; px < drawn.width; ++px) {
      Range range;
      const std::uint8_t* u = under.at(px, py);
      for (int c = 0; c < 3; ++c) range.lo[c] = range.hi[c] = u[c];
      // The last layer in order whose quad covers, or may cover, this pixel.
      const std::string* top = nullptr;
      for (std::size_t i = 0; i < layers.size(); ++i) {
        // A quad of no size draws nothing.
        if (!(layers[i].w > 0 && layers[i].h > 0 && layers[i].aw > 0 && layers[i].ah > 0)) continue;
        const Box& b = boxes[i];
        if (px < b.x0 || px > b.x1 || py < b.y0 || py > b.y1) continue;
        // Pixel centres lie at half pixels.
        const Local p = local_of(layers[i], px + 0.5, py + 0.5);
        const Cover cover = cover_of(layers[i], p);
        if (cover == Cover::no) continue;
        compose(layers[i], p, cover, range);
        top = &layers[i].name;
      }
      const std::uint8_t* d = drawn.at(px, py);
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        // The drawn value may sit up to tolerance outside the modelled range on each channel.
        ok = ok && d[c] >= range.lo[c] - tolerance && d[c] <= range.hi[c] + tolerance;
      }
      if (ok) continue;
      // Pixels no layer touched are charged to "nothing", where the frame should equal under.
      Misses& m = misses[top ? *top : "nothing"];
      // Only the first miss for each name keeps its details; later misses only raise the count.
      if (m.count++ == 0) {
        m.first_x = px;
        m.first_y = py;
        m.got = {d[0], d[1], d[2]};
        m.want = range;
      }
    }
  }
  if (misses.empty()) return ::testing::AssertionSuccess();
  std::ostringstream text;
  for (const auto& [name, m] : misses) {
    // The allowed range is rounded to whole values for the message.
    text << "\n  " << m.count << " pixels wrong under " << name << ", the first at (" << m.first_x
         << ", " << m.first_y << "): " << m.got[0] << "," << m.got[1] << "," << m.got[2]
         << " where " << std::lround(m.want.lo[0]) << ".." << std::lround(m.want.hi[0]) << ","
         << std::lround(m.want.lo[1]) << ".." << std::lround(m.want.hi[1]) << ","
         << std::lround(m.want.lo[2]) << ".." << std::lround(m.want.hi[2]) << " belongs";
  }
  return ::testing::AssertionFailure() << text.str();
}

}  // namespace gl::testing
