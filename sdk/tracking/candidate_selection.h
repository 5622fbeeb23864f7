// Which map points the frame tracker looks for: projection of points into the predicted view
// (with the coverage of each image side), random sampling of indices, and the potentially
// visible set spread over a grid of image cells. Plain functions and records used by one
// tracker on the frame thread; pixel positions are level-0 pixels of the current frame.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <boost/random/mersenne_twister.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/map_point.h"

namespace slam {

using TrackerRandom = boost::random::mt11213b;

struct Projection {
  int point_index = 0;  // into the map's point vector
  double u = 0, v = 0;  // level-0 pixels
};

// Per side of the image, left, top, right, bottom: how much the projected points cover it.
struct CoverageSums {
  double side[4] = {0, 0, 0, 0};
};

struct ProjectionContext {
  const vision::CameraModel* camera = nullptr;
  TooN::SE3<double> pose;                      // world to camera
  TooN::Vector<3> viewing_axis = TooN::Zeros;  // world: the third row of the pose's rotation
};

// The point's level-0 pixel when it is live, faces the camera (no normal, or a normal whose
// dot product with the viewing axis is at most -0.18), lies in front and at least 4 pixels
// inside the image; every point in front adds its coverage, even when it misses the image.
bool project_map_point(const MapPoint& point, const ProjectionContext& context,
                       CoverageSums& coverage, double& u, double& v);
// The same, with the normal the tracker holds for the point and whether it deleted it, in
// place of the map's own.
bool project_map_point(const MapPoint& point, const std::optional<TooN::Vector<3>>& normal,
                       bool deleted, const ProjectionContext& context, CoverageSums& coverage,
                       double& u, double& v);

// k distinct integers of [0, n) into `out` (emptied first; nothing for k <= 0, all of them
// for k >= n), by Floyd's method with draws from `random`.
void sample_indices(int k, int n, std::unordered_set<int>& out, TrackerRandom& random);

// Cells of a cols x rows grid over the image, each keeping up to a quota of positions; the
// selection's working memory, reserved once.
struct CandidateGrid {
  CandidateGrid(int cols, int rows, int capacity);
  int cols, rows;
  std::vector<int> counts;
  std::vector<std::vector<int>> kept;  // positions in the input list, per cell
  std::vector<int> overflow;
  std::unordered_set<int> sample;
};

// Appends to `out` (which may already hold priority entries) up to budget - |out| entries of
// `in`: all when they fit, a random pick when fewer than one per cell remain, otherwise at
// most (budget - |out|) / cells per cell plus random leftovers. Draws from its own copy of
// `random`, so the caller's generator does not advance. Never leaves out above budget unless
// it arrived so.
void select_visible_set(CandidateGrid& grid, int budget, int width, int height,
                        const std::vector<Projection>& in, std::vector<Projection>& out,
                        TrackerRandom random);

}  // namespace slam
