// A synthetic table-top scene and its renderer: a textured floor plane (z = 0, world z up),
// a few textured boxes standing on it and optional small marker spheres, seen through a
// vision::CameraModel (x right, y down, z forward; field-of-view distortion included).
// Textures are procedural grey patterns rich in corners, fixed by the seed; rendering is
// anti-aliased (each pixel averages the rays through its four corners, textures are
// mip-mapped by footprint) and gives the same bytes for the same scene, camera and pose.
// Scenes and renderers are immutable after construction: any number of threads may render
// through one at once. Units are metres.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/core/image.h"

namespace platform {

struct SceneOptions {
  std::uint32_t seed = 1;
  bool textured = true;        // false: every surface a flat grey, for geometric checks
  bool floor_textured = true;  // false: a flat grey floor under textured boxes
  double floor_size_m = 4;     // the floor texture's extent before it repeats
  int box_count = 4;
  // Boxes placed by hand, in place of the box_count boxes in a ring when not empty. A box
  // seen from afar wants coarser texture (fewer texels a metre) to show corners at all.
  struct BoxPlacement {
    TooN::Vector<3> min_world, max_world;
    double texels_per_m = 1600;
  };
  std::vector<BoxPlacement> boxes;
  // Bright spheres drawn over everything else (centre in the world, radius).
  struct Marker {
    TooN::Vector<3> centre_world;
    double radius_m;
  };
  std::vector<Marker> markers;
  // A flat picture lying on the floor (an image target), its rows running towards world -y:
  // width_m x height_m metres centred at (centre_x_m, centre_y_m); pixels are packed grey rows.
  struct Poster {
    double centre_x_m = 0, centre_y_m = 0;
    double width_m = 0, height_m = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
  };
  std::vector<Poster> posters;
};

class SyntheticScene {
 public:
  struct Box {
    TooN::Vector<3> min_world, max_world;
    int texture_offset;  // texel offset into the box texture, so faces differ
    double texels_per_m = 1600;
  };
  // A square texture of 2^log2_size texels a side and its mip levels (each half the size).
  struct Texture {
    int log2_size = 0;
    std::vector<std::vector<unsigned char>> levels;
  };

  explicit SyntheticScene(const SceneOptions& options);

  const SceneOptions& options() const { return options_; }
  const std::vector<Box>& boxes() const { return boxes_; }
  const Texture& floor_texture() const { return floor_; }
  const Texture& box_texture() const { return box_; }

 private:
  SceneOptions options_;
  std::vector<Box> boxes_;
  Texture floor_;
  Texture box_;
};

class SceneRenderer {
 public:
  // The scene must outlive the renderer. The camera's rays are worked out once here.
  SceneRenderer(const SyntheticScene& scene, const vision::CameraModel& camera);

  int width() const { return width_; }
  int height() const { return height_; }

  // Adds weight x the brightness (0 to 255) of every pixel seen from the pose to accum
  // (width x height floats, rows packed).
  void accumulate(const TooN::SE3<double>& pose_camera_to_world, float weight, float* accum) const;

  // One frame: the brightness rounded into out (width x height, any stride).
  void render(const TooN::SE3<double>& pose_camera_to_world,
              const vision::ImageSlice<unsigned char>& out) const;

 private:
  // Brightness of what a world ray from origin meets: a marker; box (index) at ray
  // parameter t; the floor or else the sky.
  bool meets_marker(const float origin[3], const float direction[3]) const;
  float shade_box(const float origin[3], const float direction[3], int box, float t) const;
  float floor_or_sky(const float origin[3], const float direction[3]) const;

  const SyntheticScene& scene_;
  int width_ = 0, height_ = 0;
  float inv_focal_ = 0;
  // Camera-frame rays (x, y, 1) through the (width + 1) x (height + 1) pixel corners: per
  // row all x, then all y.
  std::vector<float> corner_rays_;
  std::vector<float> box_corners_;  // per box: min x, y, z, max x, y, z
};

}  // namespace platform
