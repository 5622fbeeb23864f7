#include "platform/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace platform {
namespace {

// Uniform draws made from the raw generator output only, so the same seed gives the same
// scene with every standard library.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  double unit() { return (engine_() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
  int below(int n) { return static_cast<int>(unit() * n); }

 private:
  std::mt19937 engine_;
};

void fill_rect(std::vector<unsigned char>& t, int size, int x0, int y0, int w, int h,
               unsigned char value) {
  const int mask = size - 1;
  for (int y = y0; y < y0 + h; ++y) {
    unsigned char* row = t.data() + static_cast<std::size_t>(y & mask) * size;
    for (int x = x0; x < x0 + w; ++x) row[x & mask] = value;
  }
}

void fill_disc(std::vector<unsigned char>& t, int size, int cx, int cy, int r,
               unsigned char value) {
  const int mask = size - 1;
  for (int y = -r; y <= r; ++y) {
    for (int x = -r; x <= r; ++x) {
      if (x * x + y * y <= r * r)
        t[static_cast<std::size_t>((cy + y) & mask) * size + ((cx + x) & mask)] = value;
    }
  }
}

// Layers of rectangles, checker patches and discs of random grey over a mid-grey ground:
// plenty of corners at several scales, no large empty areas, no short repeats.
SyntheticScene::Texture make_texture(int log2_size, double rects_per_texel, Draw& draw) {
  const int size = 1 << log2_size;
  std::vector<unsigned char> t(static_cast<std::size_t>(size) * size, 128);
  const int count = static_cast<int>(rects_per_texel * size * size);
  for (int i = 0; i < count; ++i) {
    const int kind = draw.below(10);
    const int x = draw.below(size), y = draw.below(size);
    const auto value = static_cast<unsigned char>(20 + draw.below(216));
    if (kind < 7) {
      const int w = 3 + static_cast<int>(std::pow(2.0, draw.between(1, 5.5)));
      const int h = 3 + static_cast<int>(std::pow(2.0, draw.between(1, 5.5)));
      fill_rect(t, size, x, y, w, h, value);
    } else if (kind < 9) {
      const int cell = 3 + draw.below(6);
      const auto other = static_cast<unsigned char>(255 - value);
      for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
          fill_rect(t, size, x + cx * cell, y + cy * cell, cell, cell,
                    (cx + cy) % 2 ? value : other);
        }
      }
    } else {
      fill_disc(t, size, x, y, 2 + draw.below(10), value);
    }
  }
  SyntheticScene::Texture texture;
  texture.log2_size = log2_size;
  texture.levels.push_back(std::move(t));
  for (int s = size / 2; s >= 1; s /= 2) {
    const std::vector<unsigned char>& above = texture.levels.back();
    std::vector<unsigned char> level(static_cast<std::size_t>(s) * s);
    for (int y = 0; y < s; ++y) {
      for (int x = 0; x < s; ++x) {
        const unsigned char* a = above.data() + static_cast<std::size_t>(2 * y) * 2 * s + 2 * x;
        level[static_cast<std::size_t>(y) * s + x] =
            static_cast<unsigned char>((a[0] + a[1] + a[2 * s] + a[2 * s + 1] + 2) / 4);
      }
    }
    texture.levels.push_back(std::move(level));
  }
  return texture;
}

// Largest integer not above x; std::floor is a library call without SSE4.1.
inline int floor_to_int(float x) {
  const int i = static_cast<int>(x);
  return x < static_cast<float>(i) ? i - 1 : i;
}

// Bilinear lookup at texel coordinates (u, v) of level 0, on the level the footprint asks
// for (the exponent of the footprint in texels); the texture repeats.
float sample(const SyntheticScene::Texture& texture, float u, float v, float footprint_texels) {
  int level = 0;
  if (footprint_texels >= 2) {
    std::uint32_t bits;
    std::memcpy(&bits, &footprint_texels, sizeof bits);
    level = std::min(static_cast<int>((bits >> 23) & 0xFF) - 127,
                     static_cast<int>(texture.levels.size()) - 1);
  }
  const int log2_size = texture.log2_size - level;
  const int mask = (1 << log2_size) - 1;
  const float scale = 1.0f / static_cast<float>(1 << level);
  const float x = u * scale - 0.5f, y = v * scale - 0.5f;
  const int ix = floor_to_int(x), iy = floor_to_int(y);
  const float ax = x - static_cast<float>(ix), ay = y - static_cast<float>(iy);
  const int x0 = ix & mask, y0 = iy & mask;
  const int x1 = (x0 + 1) & mask, y1 = (y0 + 1) & mask;
  const unsigned char* t = texture.levels[level].data();
  const float top = t[(y0 << log2_size) + x0] * (1 - ax) + t[(y0 << log2_size) + x1] * ax;
  const float bottom = t[(y1 << log2_size) + x0] * (1 - ax) + t[(y1 << log2_size) + x1] * ax;
  return top * (1 - ay) + bottom * ay;
}

// Loops of independent float work per ray that pay off as vector code even where the
// compiler's cost model doubts it. Builds that do not vectorise at all (sanitiser builds)
// would warn that the hint went unused.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpass-failed"
#define VECTORIZE_LOOP _Pragma("clang loop vectorize(enable)")
#else
#define VECTORIZE_LOOP
#endif

constexpr float kSky = 200;
constexpr float kFlat = 110;
constexpr float kHorizonDistance_m = 1000;
constexpr float kMarker = 255;

}  // namespace

SyntheticScene::SyntheticScene(const SceneOptions& options) : options_(options) {
  if (!(options.floor_size_m > 0) || options.box_count < 0 || options.box_count > 64 ||
      options.boxes.size() > 64) {
    throw std::invalid_argument("SyntheticScene: floor size must be positive, boxes 0 to 64");
  }
  for (const SceneOptions::BoxPlacement& b : options.boxes) {
    if (!(b.texels_per_m > 0) || !(b.min_world[0] < b.max_world[0]) ||
        !(b.min_world[1] < b.max_world[1]) || !(b.min_world[2] < b.max_world[2])) {
      throw std::invalid_argument("SyntheticScene: a placed box must have extent and texture");
    }
  }
  Draw draw(options.seed);
  for (const SceneOptions::BoxPlacement& b : options.boxes) {
    boxes_.push_back({b.min_world, b.max_world, draw.below(512), b.texels_per_m});
  }
  // Boxes stand in a ring around the origin so that the middle of the floor stays visible.
  for (int i = 0; options.boxes.empty() && i < options.box_count; ++i) {
    const double angle = 2 * M_PI * (i + draw.between(-0.2, 0.2)) / std::max(1, options.box_count);
    const double distance = draw.between(0.18, 0.32);
    const double half_x = draw.between(0.04, 0.09), half_y = draw.between(0.04, 0.09);
    const double height = draw.between(0.06, 0.18);
    const TooN::Vector<3> centre =
        TooN::makeVector(distance * std::cos(angle), distance * std::sin(angle), 0.0);
    boxes_.push_back({centre - TooN::makeVector(half_x, half_y, 0.0),
                      centre + TooN::makeVector(half_x, half_y, height), draw.below(512), 1600});
  }
  floor_ = make_texture(11, 1.0 / 300, draw);
  box_ = make_texture(9, 1.0 / 300, draw);
}

SceneRenderer::SceneRenderer(const SyntheticScene& scene, const vision::CameraModel& camera)
    : scene_(scene),
      width_(static_cast<int>(camera.width)),
      height_(static_cast<int>(camera.height)),
      inv_focal_(static_cast<float>(camera.inv_fx)) {
  if (width_ <= 0 || height_ <= 0) throw std::invalid_argument("SceneRenderer: empty camera");
  for (const SyntheticScene::Box& box : scene.boxes()) {
    for (int k = 0; k < 3; ++k) box_corners_.push_back(static_cast<float>(box.min_world[k]));
    for (int k = 0; k < 3; ++k) box_corners_.push_back(static_cast<float>(box.max_world[k]));
  }
  // Rays through pixel corners (centres are at integer positions), inverting the camera's
  // projection exactly: a pixel at distorted radius r_d sees undistorted radius
  // tan(omega r_d) / (2 tan(omega / 2)).
  const int n = width_ + 1;
  corner_rays_.resize(static_cast<std::size_t>(n) * (height_ + 1) * 2);
  for (int y = 0; y <= height_; ++y) {
    float* ray_x = corner_rays_.data() + static_cast<std::size_t>(y) * n * 2;
    float* ray_y = ray_x + n;
    for (int x = 0; x <= width_; ++x) {
      const double dx = (x - 0.5 - camera.cx) * camera.inv_fx;
      const double dy = (y - 0.5 - camera.cy) * camera.inv_fy;
      const double rd = std::sqrt(dx * dx + dy * dy);
      double g = 1;
      if (camera.omega != 0) {
        g = rd > 1e-9 ? std::tan(camera.omega * rd) * camera.inv_two_tan_half_omega / rd
                      : camera.omega * camera.inv_two_tan_half_omega;
      }
      ray_x[x] = static_cast<float>(g * dx);
      ray_y[x] = static_cast<float>(g * dy);
    }
  }
}

bool SceneRenderer::meets_marker(const float o[3], const float d[3]) const {
  for (const SceneOptions::Marker& m : scene_.options().markers) {
    const float oc[3] = {o[0] - static_cast<float>(m.centre_world[0]),
                         o[1] - static_cast<float>(m.centre_world[1]),
                         o[2] - static_cast<float>(m.centre_world[2])};
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
    const float c =
        oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - static_cast<float>(m.radius_m * m.radius_m);
    const float disc = b * b - a * c;
    if (disc >= 0 && -b - std::sqrt(disc) > 0) return true;
  }
  return false;
}

float SceneRenderer::shade_box(const float o[3], const float d[3], int box, float t) const {
  // The face entered is the one whose slab the ray entered last.
  const float* lo = &box_corners_[6 * box];
  const float* hi = lo + 3;
  int axis = 0;
  float enter = -std::numeric_limits<float>::infinity();
  for (int k = 0; k < 3; ++k) {
    const float t0 = (lo[k] - o[k]) / d[k], t1 = (hi[k] - o[k]) / d[k];
    if (std::min(t0, t1) > enter) {
      enter = std::min(t0, t1);
      axis = k;
    }
  }
  if (!scene_.options().textured) return kFlat * (axis == 2 ? 1.2f : axis == 0 ? 0.9f : 0.75f);
  const float p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
  const SyntheticScene::Texture& texture = scene_.box_texture();
  const float texels_per_m = static_cast<float>(scene_.boxes()[box].texels_per_m);
  const int u_axis = axis == 0 ? 1 : 0, v_axis = axis == 2 ? 1 : 2;
  const float d_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const float cosine = std::max(std::fabs(d[axis]) / d_norm, 0.05f);
  const float footprint = t * d_norm * inv_focal_ * texels_per_m / cosine;
  const float offset = static_cast<float>(scene_.boxes()[box].texture_offset + 97 * axis);
  const float shade = axis == 2 ? 1.0f : axis == 0 ? 0.85f : 0.7f;
  return shade * sample(texture, p[u_axis] * texels_per_m + offset,
                        p[v_axis] * texels_per_m + offset * 0.5f, footprint);
}

float SceneRenderer::floor_or_sky(const float o[3], const float d[3]) const {
  if (d[2] < 0 && o[2] > 0) {
    const SceneOptions& options = scene_.options();
    if (!options.textured || !options.floor_textured) return kFlat;
    const float t = -o[2] / d[2];
    const SyntheticScene::Texture& texture = scene_.floor_texture();
    const float d_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float px = o[0] + t * d[0], py = o[1] + t * d[1];
    for (const SceneOptions::Poster& poster : options.posters) {
      // Bilinear over the picture; its pixels are about the size of the camera's there.
      const double u =
          (px - (poster.centre_x_m - poster.width_m / 2)) / poster.width_m * poster.width - 0.5;
      const double v =
          ((poster.centre_y_m + poster.height_m / 2) - py) / poster.height_m * poster.height - 0.5;
      if (!(u >= 0 && v >= 0 && u < poster.width - 1 && v < poster.height - 1)) continue;
      const int iu = static_cast<int>(u), iv = static_cast<int>(v);
      const float fu = static_cast<float>(u - iu), fv = static_cast<float>(v - iv);
      const unsigned char* row =
          poster.pixels.data() + static_cast<std::size_t>(iv) * poster.width + iu;
      const float top = (1 - fu) * row[0] + fu * row[1];
      const float bottom = (1 - fu) * row[poster.width] + fu * row[poster.width + 1];
      return (1 - fv) * top + fv * bottom;
    }
    const float texels_per_m = static_cast<float>((1 << texture.log2_size) / options.floor_size_m);
    // Far out towards the horizon the floor blurs into its mean grey; stopping there also
    // keeps texel coordinates well inside the range of an int.
    if (t * d_norm > kHorizonDistance_m) return 0.9f * texture.levels.back()[0];
    const float cosine = std::max(-d[2] / d_norm, 0.05f);
    const float footprint = t * d_norm * inv_focal_ * texels_per_m / cosine;
    // The floor texture is centred on the origin.
    const float half = static_cast<float>(1 << (texture.log2_size - 1));
    return 0.9f * sample(texture, (o[0] + t * d[0]) * texels_per_m + half,
                         (o[1] + t * d[1]) * texels_per_m + half, footprint);
  }
  return kSky;
}

void SceneRenderer::accumulate(const TooN::SE3<double>& pose_camera_to_world, float weight,
                               float* accum) const {
  const TooN::Matrix<3> r = pose_camera_to_world.get_rotation().get_matrix();
  const TooN::Vector<3> c = pose_camera_to_world.get_translation();
  float rot[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rot[3 * i + j] = static_cast<float>(r(i, j));
  }
  const float o[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
  const int n = width_ + 1;
  const int box_count = static_cast<int>(scene_.boxes().size());
  const bool markers = !scene_.options().markers.empty();
  std::vector<float> dx(n), dy(n), dz(n), inverse_x(n), inverse_y(n), inverse_z(n), nearest(n);
  std::vector<int> hit(n);

  // Brightness at the pixel corners of one row. The geometry runs ray after ray in
  // branch-free loops that the compiler turns into vector code; only the texture lookups
  // run one ray at a time.
  auto trace_row = [&](int y, std::vector<float>& out) {
    // Locals the compiler can see are not written through the arrays.
    const int count = n;
    float* __restrict ray_x = dx.data();
    float* __restrict ray_y = dy.data();
    float* __restrict ray_z = dz.data();
    float* __restrict near_t = nearest.data();
    int* __restrict near_box = hit.data();
    const float* __restrict camera_x =
        corner_rays_.data() + static_cast<std::size_t>(y) * count * 2;
    const float* __restrict camera_y = camera_x + count;
    float* __restrict inv_x = inverse_x.data();
    float* __restrict inv_y = inverse_y.data();
    float* __restrict inv_z = inverse_z.data();
    const float r0 = rot[0], r1 = rot[1], r2 = rot[2], r3 = rot[3], r4 = rot[4], r5 = rot[5],
                r6 = rot[6], r7 = rot[7], r8 = rot[8];
    VECTORIZE_LOOP
    for (int x = 0; x < count; ++x) {
      const float a = camera_x[x], b = camera_y[x];  // the camera-frame ray is (a, b, 1)
      ray_x[x] = r0 * a + r1 * b + r2;
      ray_y[x] = r3 * a + r4 * b + r5;
      ray_z[x] = r6 * a + r7 * b + r8;
      inv_x[x] = 1 / ray_x[x];
      inv_y[x] = 1 / ray_y[x];
      inv_z[x] = 1 / ray_z[x];
      near_t[x] = std::numeric_limits<float>::infinity();
      near_box[x] = -1;
    }
    // Slab tests: a box counts when the ray enters it ahead of the camera (a camera inside a
    // box sees through it) and nearer than any box before.
    for (int box = 0; box < box_count; ++box) {
      const float* lo = &box_corners_[6 * box];
      const float lx = lo[0] - o[0], ly = lo[1] - o[1], lz = lo[2] - o[2];
      const float hx = lo[3] - o[0], hy = lo[4] - o[1], hz = lo[5] - o[2];
      VECTORIZE_LOOP
      for (int x = 0; x < count; ++x) {
        const float x0 = lx * inv_x[x], x1 = hx * inv_x[x];
        const float y0 = ly * inv_y[x], y1 = hy * inv_y[x];
        const float z0 = lz * inv_z[x], z1 = hz * inv_z[x];
        const float enter =
            std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::min(z0, z1));
        const float leave =
            std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::max(z0, z1));
        const bool closer = (enter > 0) & (enter <= leave) & (enter < near_t[x]);
        near_t[x] = closer ? enter : near_t[x];
        near_box[x] = closer ? box : near_box[x];
      }
    }
    for (int x = 0; x < n; ++x) {
      const float d[3] = {dx[x], dy[x], dz[x]};
      // Markers sit in front of everything; boxes stand on the floor, so a box met is
      // always nearer than the floor.
      if (markers && meets_marker(o, d)) {
        out[x] = kMarker;
      } else {
        out[x] = hit[x] >= 0 ? shade_box(o, d, hit[x], nearest[x]) : floor_or_sky(o, d);
      }
    }
  };
  std::vector<float> above(n), below(n);
  trace_row(0, above);
  const float quarter = 0.25f * weight;
  for (int y = 0; y < height_; ++y) {
    trace_row(y + 1, below);
    float* row = accum + static_cast<std::size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      row[x] += quarter * (above[x] + above[x + 1] + below[x] + below[x + 1]);
    }
    std::swap(above, below);
  }
}

void SceneRenderer::render(const TooN::SE3<double>& pose_camera_to_world,
                           const vision::ImageSlice<unsigned char>& out) const {
  if (out.width != width_ || out.height != height_) {
    throw std::invalid_argument("SceneRenderer::render: image size differs from the camera");
  }
  std::vector<float> accum(static_cast<std::size_t>(width_) * height_, 0.0f);
  accumulate(pose_camera_to_world, 1.0f, accum.data());
  for (int y = 0; y < height_; ++y) {
    const float* in = accum.data() + static_cast<std::size_t>(y) * width_;
    unsigned char* row = out.row(y);
    for (int x = 0; x < width_; ++x) {
      row[x] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, in[x] + 0.5f)));
    }
  }
}

}  // namespace platform
