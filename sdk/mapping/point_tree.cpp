/*
 * Keeps a copied array of 3-D positions and a nanoflann KD-tree built over it, which reads the
 * positions back through this class's kdtree_get_* methods. Each rebuild drops the old tree before
 * overwriting positions_, copies the new positions, then builds a fresh tree. radius_search
 * forwards its query to that tree.
 */
#include "sdk/mapping/point_tree.h"

#include <cmath>
#include <nanoflann.hpp>

#include "sdk/mapping/map_point.h"

namespace slam {

struct PointTree::Index {
  using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointTree>,
                                                   PointTree, 3, std::uint32_t>;
  // Leaves hold up to 24 points. Building reads positions_ at once, so they must be filled before
  // this runs.
  explicit Index(const PointTree& dataset)
      : tree(3, dataset, nanoflann::KDTreeSingleIndexAdaptorParams(24)) {
    tree.buildIndex();
  }
  Tree tree;
};

PointTree::PointTree() = default;
PointTree::~PointTree() = default;

void PointTree::rebuild(const std::vector<MapPoint>& points) {
  index_.reset();
  positions_.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (int k = 0; k < 3; ++k) positions_[i][k] = points[i].position[k];
  }
  // An empty input leaves index_ null, which radius_search answers with no results.
  if (!positions_.empty()) index_ = std::make_unique<Index>(*this);
}

void PointTree::rebuild(const std::vector<TooN::Vector<3>>& positions) {
  index_.reset();
  positions_.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (int k = 0; k < 3; ++k) positions_[i][k] = positions[i][k];
  }
  if (!positions_.empty()) index_ = std::make_unique<Index>(*this);
}

void PointTree::radius_search(const TooN::Vector<3>& centre, double radius_squared,
                              std::vector<Result>& out, bool sorted) const {
  out.clear();
  // The comparison is negated so that a NaN radius fails too.
  if (!index_ || !std::isfinite(radius_squared) || !(radius_squared > 0)) return;
  const double query[3] = {centre[0], centre[1], centre[2]};
  nanoflann::SearchParams params;
  params.sorted = sorted;
  index_->tree.radiusSearch(query, radius_squared, out, params);
}

}  // namespace slam
