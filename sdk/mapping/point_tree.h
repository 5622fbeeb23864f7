// A KD-tree over a snapshot of map point positions, for radius searches around points (tensor
// voting). It copies the positions when rebuilt, so later edits of the points do not reach it
// until the next rebuild. One thread at a time; positions in map units, results by index.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace slam {

class MapPoint;

class PointTree {
 public:
  // (index in the point vector at the last rebuild, squared distance).
  using Result = std::pair<std::uint32_t, double>;

  PointTree();
  ~PointTree();
  PointTree(const PointTree&) = delete;
  PointTree& operator=(const PointTree&) = delete;

  // Indexes the positions of all points (deleted ones too: indices follow the vector).
  void rebuild(const std::vector<MapPoint>& points);
  void rebuild(const std::vector<TooN::Vector<3>>& positions);
  std::size_t size() const { return positions_.size(); }

  // Every indexed position strictly within sqrt(radius_squared) of centre, nearest first
  // unless sorted is false, into out (cleared first). A radius that is not a positive finite
  // number finds nothing.
  void radius_search(const TooN::Vector<3>& centre, double radius_squared, std::vector<Result>& out,
                     bool sorted = true) const;

  // nanoflann's dataset interface.
  std::size_t kdtree_get_point_count() const { return positions_.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t dim) const { return positions_[index][dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }

 private:
  struct Index;
  std::vector<std::array<double, 3>> positions_;
  std::unique_ptr<Index> index_;
};

}  // namespace slam
