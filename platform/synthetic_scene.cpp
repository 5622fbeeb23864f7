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
      if (x * x + y * y <= r * r) t[static_cast<std::size_t>((cy + y) & mask) * size + ((cx + x) & mask)] = value;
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
          fill_rect(t, size, x + cx * cell, y + cy * cell, cell, cell, (cx + cy) % 2 ? value : other);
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

constexpr float kSky = 200;
constexpr float kFlat = 110;
constexpr float kMarker = 255;

}  // namespace

SyntheticScene::SyntheticScene(const SceneOptions& options) : options_(options) {
  if (!(options.floor_size_m > 0) || options.box_count < 0 || options.box_count > 64) {
    throw std::invalid_argument("SyntheticScene: floor size must be positive, boxes 0 to 64");
  }
  Draw draw(options.seed);
  // Boxes stand in a ring around the origin so that the middle of the floor stays visible.
  for (int i = 0; i < options.box_count; ++i) {
    const double angle = 2 * M_PI * (i + draw.between(-0.2, 0.2)) / std::max(1, options.box_count);
    const double distance = draw.between(0.18, 0.32);
    const double half_x = draw.between(0.04, 0.09), half_y = draw.between(0.04, 0.09);
    const double height = draw.between(0.06, 0.18);
    const TooN::Vector<3> centre =
        TooN::makeVector(distance * std::cos(angle), distance * std::sin(angle), 0.0);
    boxes_.push_back({centre - TooN::makeVector(half_x, half_y, 0.0),
                      centre + TooN::makeVector(half_x, half_y, height), draw.below(512)});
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
  if (!box_corners_.empty()) {
    box_bounds_.assign(box_corners_.begin(), box_corners_.begin() + 6);
    for (std::size_t i = 6; i < box_corners_.size(); ++i) {
      float& bound = box_bounds_[i % 6];
      bound = i % 6 < 3 ? std::min(bound, box_corners_[i]) : std::max(bound, box_corners_[i]);
    }
  }
  // Rays through pixel corners (centres are at integer positions), inverting the camera's
  // projection exactly: a pixel at distorted radius r_d sees undistorted radius
  // tan(omega r_d) / (2 tan(omega / 2)).
  corner_rays_.resize(static_cast<std::size_t>(width_ + 1) * (height_ + 1) * 3);
  float* ray = corner_rays_.data();
  for (int y = 0; y <= height_; ++y) {
    for (int x = 0; x <= width_; ++x, ray += 3) {
      const double dx = (x - 0.5 - camera.cx) * camera.inv_fx;
      const double dy = (y - 0.5 - camera.cy) * camera.inv_fy;
      const double rd = std::sqrt(dx * dx + dy * dy);
      double g = 1;
      if (camera.omega != 0) {
        g = rd > 1e-9 ? std::tan(camera.omega * rd) * camera.inv_two_tan_half_omega / rd
                      : camera.omega * camera.inv_two_tan_half_omega;
      }
      ray[0] = static_cast<float>(g * dx);
      ray[1] = static_cast<float>(g * dy);
      ray[2] = 1;
    }
  }
}

float SceneRenderer::trace(const float o[3], const float d[3]) const {
  const SceneOptions& options = scene_.options();
  float nearest = std::numeric_limits<float>::infinity();
  float value = kSky;

  for (const SceneOptions::Marker& m : options.markers) {
    const float oc[3] = {o[0] - static_cast<float>(m.centre_world[0]),
                         o[1] - static_cast<float>(m.centre_world[1]),
                         o[2] - static_cast<float>(m.centre_world[2])};
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
    const float c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] -
                    static_cast<float>(m.radius_m * m.radius_m);
    const float disc = b * b - a * c;
    if (disc >= 0) {
      const float t = (-b - std::sqrt(disc)) / a;
      if (t > 0 && t < nearest) {
        nearest = t;
        value = kMarker;
      }
    }
  }
  if (value == kMarker) return value;  // markers sit in front of everything

  const float inv[3] = {1 / d[0], 1 / d[1], 1 / d[2]};
  // One slab test against the box that holds every box spares the rest for most rays that
  // only meet the floor.
  auto slab = [&](const float* lo, const float* hi, float limit, float& t_enter) {
    t_enter = 0;
    float t_exit = limit;
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
      float t0 = (lo[k] - o[k]) * inv[k];
      float t1 = (hi[k] - o[k]) * inv[k];
      if (t0 > t1) std::swap(t0, t1);
      if (t0 > t_enter) {
        t_enter = t0;
        axis = k;
      }
      t_exit = std::min(t_exit, t1);
    }
    return t_enter <= t_exit ? axis : -1;
  };
  float t_bounds = 0;
  const bool near_boxes =
      !box_bounds_.empty() &&
      (slab(box_bounds_.data(), box_bounds_.data() + 3, nearest, t_bounds) >= 0 ||
       (o[0] >= box_bounds_[0] && o[1] >= box_bounds_[1] && o[2] >= box_bounds_[2] &&
        o[0] <= box_bounds_[3] && o[1] <= box_bounds_[4] && o[2] <= box_bounds_[5]));
  const auto& boxes = near_boxes ? scene_.boxes() : no_boxes_;
  int hit_box = -1, hit_axis = -1;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    float t_enter = 0;
    const int axis = slab(&box_corners_[6 * b], &box_corners_[6 * b + 3], nearest, t_enter);
    if (axis < 0 || t_enter >= nearest) continue;
    nearest = t_enter;
    hit_box = static_cast<int>(b);
    hit_axis = axis;
  }
  if (hit_box >= 0) {
    const int axis = hit_axis;
    if (!options.textured) return kFlat * (axis == 2 ? 1.2f : axis == 0 ? 0.9f : 0.75f);
    const float p[3] = {o[0] + nearest * d[0], o[1] + nearest * d[1], o[2] + nearest * d[2]};
    const SyntheticScene::Texture& texture = scene_.box_texture();
    const float texels_per_m = 1600;  // 0.6 mm texels
    const int u_axis = axis == 0 ? 1 : 0, v_axis = axis == 2 ? 1 : 2;
    const float d_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float cosine = std::max(std::fabs(d[axis]) / d_norm, 0.05f);
    const float footprint = nearest * d_norm * inv_focal_ * texels_per_m / cosine;
    const float offset = static_cast<float>(boxes[hit_box].texture_offset + 97 * axis);
    const float shade = axis == 2 ? 1.0f : axis == 0 ? 0.85f : 0.7f;
    // Boxes stand on the floor, so a box hit is always nearer than the floor.
    return shade * sample(texture, p[u_axis] * texels_per_m + offset,
                          p[v_axis] * texels_per_m + offset * 0.5f, footprint);
  }

  if (d[2] < 0) {
    const float t = -o[2] / d[2];
    if (t > 0 && t < nearest) {
      if (!options.textured) return kFlat;
      const SyntheticScene::Texture& texture = scene_.floor_texture();
      const float d_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const float texels_per_m =
          static_cast<float>((1 << texture.log2_size) / options.floor_size_m);
      const float cosine = std::max(-d[2] / d_norm, 0.05f);
      const float footprint = t * d_norm * inv_focal_ * texels_per_m / cosine;
      // The floor texture is centred on the origin.
      const float half = static_cast<float>(1 << (texture.log2_size - 1));
      return 0.9f * sample(texture, (o[0] + t * d[0]) * texels_per_m + half,
                           (o[1] + t * d[1]) * texels_per_m + half, footprint);
    }
  }
  return value;
}

void SceneRenderer::accumulate(const TooN::SE3<double>& pose_camera_to_world, float weight,
                               float* accum) const {
  const TooN::Matrix<3> r = pose_camera_to_world.get_rotation().get_matrix();
  const TooN::Vector<3> c = pose_camera_to_world.get_translation();
  float rot[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rot[3 * i + j] = static_cast<float>(r(i, j));
  }
  const float origin[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]),
                           static_cast<float>(c[2])};
  // Corner brightness of two corner rows at a time; each pixel averages its four corners.
  std::vector<float> above(width_ + 1), below(width_ + 1);
  auto trace_row = [&](int y, std::vector<float>& out) {
    const float* ray = corner_rays_.data() + static_cast<std::size_t>(y) * (width_ + 1) * 3;
    for (int x = 0; x <= width_; ++x, ray += 3) {
      const float d[3] = {rot[0] * ray[0] + rot[1] * ray[1] + rot[2] * ray[2],
                          rot[3] * ray[0] + rot[4] * ray[1] + rot[5] * ray[2],
                          rot[6] * ray[0] + rot[7] * ray[1] + rot[8] * ray[2]};
      out[x] = trace(origin, d);
    }
  };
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
