/*
 * Builds one planar map per target pyramid, caches it, and hands out a fresh copy on every
 * request. build_map derives a virtual camera and a depth from the picture size and the requested
 * physical size. It adds one fixed key frame at the identity pose, then redetects corners on the
 * target and places the strongest ones on the plane z = e, each measured once by that key frame.
 * The map cache and the camera cache are filled together by build_map, so camera_for_target and
 * map_for_target share one build per target until clear empties both. The per-level grids are
 * scratch space that every build overwrites.
 */
#include "sdk/tracking/planar_map_handler.h"

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/mapping/map.h"

namespace slam {

namespace {
// Thresholds per pyramid level for the picture's corners: the picture is sharp, so the finer
// levels can afford to be pickier.
const std::vector<int> kCornerThresholds{25, 20, 15, 10, 5};
}  // namespace

// Both caches use std::owner_less, so they are ordered by the pyramid's ownership rather than by
// the pointer value.
struct PlanarMapHandler::Impl {
  using Key = std::shared_ptr<SIFT::Pyramid>;
  std::map<Key, std::shared_ptr<Map>, std::owner_less<Key>> maps;
  std::map<Key, vision::CameraModel, std::owner_less<Key>> cameras;
  // One occupancy grid per pyramid level, at half the level's resolution. Each build overwrites
  // all of them, so nothing carries over between targets.
  OccupancyGrid grids[SIFT::Pyramid::kLevelCount];

  std::shared_ptr<Map> build_map(const Key& target, double width, double height);
};

std::shared_ptr<Map> PlanarMapHandler::Impl::build_map(const Key& target, double width,
                                                       double height) {
  if (!target) throw std::invalid_argument("planar map of no target");
  // The picture size is read from level 0. m is the longer side, which becomes the focal length in
  // pixels: the test expects fx = fy = 640 for a 640x480 picture.
  const double w = target->levels[0].view.width, h = target->levels[0].view.height;
  // A picture without pixels would give a scale of 0 / 0.
  if (!(w > 0 && h > 0)) throw std::invalid_argument("planar map of an empty target picture");
  const double m = std::max(w, h);
  // A point at pixel x lies at X = e (x - cx) / m, so the picture's width w spans e w / m. Setting
  // that equal to the requested width gives e = width m / w. With 640x480 and width 0.2, e = 0.2.
  // With height 0.3, e = 0.3 x 640 / 480 = 0.4. A positive width wins over the height, and with
  // neither, e stays 1.
  double e = 1;
  if (width > 0) {
    e = width * m / w;
  } else if (height > 0) {
    e = height * m / h;
  }
  const vision::CameraModel camera(w, h, m / w, m / h, 0.5, 0.5, 0);
  // The camera is cached before any points are made; camera_for_target reads it back from this
  // cache after building.
  cameras[target] = camera;

  auto map = std::make_shared<Map>();
  // The key frame sits at the identity pose and is marked fixed, as the test checks, and it sees
  // the target pyramid itself.
  const KeyFrame first(TooN::SE3<double>(), camera, target, true, TooN::makeVector(NAN, NAN, NAN),
                       vision::current_media_time());
  const int keyframe_id = map->add_keyframe(first);

  // This caps the number of points added. Corners past the cap are dropped after sorting, so the
  // strongest ones are kept.
  const int max_corners =
      vision::global_config.get_int("slam.planar_map_handler.max_number_of_corners", 1000);
  for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
    const auto& view = target->levels[l].view;
    // The grid size is rounded up, so a 641-pixel-wide level gets 321 cells and its last odd
    // column still has a cell.
    grids[l] = OccupancyGrid((view.width + 1) / 2, (view.height + 1) / 2);
  }
  // Corners are cleared and detected again on the target's own pyramid, so every build replaces
  // its corner lists. The true flag is passed as shown.
  target->clear_corners();
  target->detect_corners(kCornerThresholds, true);
  std::vector<SIFT::DetectedCorner> corners = target->selected;
  // stable_sort puts the highest score first and keeps detection order among equal scores, so
  // repeated builds choose the same corners.
  std::stable_sort(corners.begin(), corners.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });

  int made = 0;
  for (const auto& c : corners) {
    if (made >= max_corners) break;
    const int l = c.level;
    // Only levels 0 to 2 are checked against the grid; corners on coarser levels are never
    // suppressed, though they still mark cells.
    if (l <= 2 && grids[l].is_marked(static_cast<int>(c.x) / 2, static_cast<int>(c.y) / 2))
      continue;
    // Converts a level-l corner to the centre of its footprint in level-0 pixels. At level 2, x =
    // 10 gives 10 x 4 + 1.5 = 41.5. At level 0, x is unchanged.
    const double f = 1 << l;
    const double x = c.x * f + (f - 1) / 2, y = c.y * f + (f - 1) / 2;
    // The pixel is unprojected onto z = 1 through the virtual camera and then scaled by e, so
    // every point ends up at depth e. The normal (0, 0, -1) points back toward the camera.
    const TooN::Vector<3> position =
        e * TooN::makeVector((x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0);
    MapPoint point(position, TooN::makeVector(0.0, 0.0, -1.0));
    // The picture key frame is each point's only view, which the mapper's deletion rules take
    // for a weak point: the target's points must outlive them, or tracking is left with none.
    point.is_protected = true;
    const int point_id = map->add_point(point);
    map->keyframe_by_id(keyframe_id)
        .add_measurement(Measurement(c, static_cast<std::uint16_t>(point_id)));
    // Marks cells around the rounded corner position, so that later, weaker corners nearby on the
    // same level are skipped.
    grids[l].mark_cells_2px(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)));
    ++made;
  }
  // Patch warps are updated once, after every measurement has been added.
  map->keyframe_by_id(keyframe_id).update_patch_warps();
  maps[target] = map;
  return map;
}

PlanarMapHandler::PlanarMapHandler() : impl_(std::make_shared<Impl>()) {}

// Drops both caches, so the next request rebuilds the target at the sizes it then gives. The test
// shows a target rebuilt from depth 1 to depth 0.2.
void PlanarMapHandler::clear() {
  impl_->maps.clear();
  impl_->cameras.clear();
}

std::shared_ptr<Map> PlanarMapHandler::map_for_target(const std::shared_ptr<SIFT::Pyramid>& target,
                                                      double width, double height) {
  // A cached map is reused whatever sizes are passed; only the first build uses them.
  auto it = impl_->maps.find(target);
  const std::shared_ptr<Map> stored =
      it != impl_->maps.end() ? it->second : impl_->build_map(target, width, height);
  // Copy-constructs a new Map, so callers can change their map without touching the cache. The
  // test expects a different pointer on every call.
  return std::make_shared<Map>(*stored);
}

vision::CameraModel PlanarMapHandler::camera_for_target(
    const std::shared_ptr<SIFT::Pyramid>& target) {
  auto it = impl_->cameras.find(target);
  if (it != impl_->cameras.end()) return it->second;
  // Building at (1, 1) uses the width branch, so e = m / w. For 320x240 that is 1, which the test
  // then reads back through map_for_target.
  impl_->build_map(target, 1.0, 1.0);
  return impl_->cameras.at(target);
}

}  // namespace slam
