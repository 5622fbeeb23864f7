// Surface normals of map points by tensor voting: each neighbour votes that the normal is
// orthogonal to the line joining it to the point, weighted by a Gaussian of the distance; the
// dominant eigenvector of the summed tensor is the normal and the gap to the second eigenvalue
// says how clearly the neighbourhood is a surface. Pure functions over the caller's map and
// tree, one thread; distances in map units. Tensors are symmetric 3 x 3, row order.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/point_tree.h"

namespace slam {

class MapPoint;

using Tensor = std::array<double, 9>;

// The state of one normal step: settings read once, the tree over the points and a result
// list reused for every point. The tree must have been rebuilt from these points.
struct TensorVotingContext {
  std::vector<PointTree::Result> results;
  int max_results = 41;               // neighbours considered + the point itself
  double scale = 8.0;                 // voting scale in uncertainty radii
  double min_scale_squared = 1.0;     // nearer neighbours (in voting scales) cast no vote
  double eps = 0.08;                  // Gaussian weight at the edge of the search sphere
  double confidence_threshold = 0.8;  // smallest eigenvalue gap that yields a normal
  const PointTree& tree;
  const std::vector<MapPoint>& points;

  TensorVotingContext(const PointTree& tree, const std::vector<MapPoint>& points);
  // Reads the "slam.tv." keys, writing their defaults back when missing.
  static TensorVotingContext from_config(vision::ConfigStore& config, const PointTree& tree,
                                         const std::vector<MapPoint>& points);
};

// Unit eigenvector of the largest eigenvalue and the gap to the second largest.
struct TensorEigen {
  TooN::Vector<3> vector = TooN::Zeros;
  double gap = 0;
};

// Adds the vote exp(-r2 / sigma2) (I - u uᵀ), u = offset / sqrt(r2), to out; nothing for
// r2 = 0. offset is p - q for the voting neighbour q of p.
void tensor_vote(Tensor& out, const double offset[3], double sigma2, double r2);

// Adds the votes of point j's neighbours to tensor (the caller starts it as the identity).
void accumulate_tensor_votes(TensorVotingContext& context, int j, Tensor& tensor);

// Closed-form eigen-analysis of the symmetric tensor; divides the tensor by its largest
// eigenvalue. The vector is always a unit vector, also for repeated eigenvalues.
void tensor_eigenvalues(TensorEigen& out, Tensor& tensor);

}  // namespace slam
