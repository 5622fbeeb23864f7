/*
 * Chooses which map points the tracker tries to match. project_map_point rejects points that are
 * deleted, face away, lie behind the camera or land near the border. It projects through the
 * camera's field-of-view model and adds each point's weight to four side coverage sums.
 * select_visible_set cuts the projections down to a budget: by plain random sampling when the
 * budget is below one per grid cell, otherwise by reservoir sampling in each cell plus a random
 * fill from the overflow. Its generator is taken by value, so the caller's copy does not advance.
 */
#include "sdk/tracking/candidate_selection.h"

#include <boost/random/uniform_int_distribution.hpp>
#include <cmath>
#include <utility>

namespace slam {

namespace {

int draw(TrackerRandom& random, int lo, int hi) {
  return boost::random::uniform_int_distribution<int>(lo, hi)(random);
}

// Coverage weight of |du| or |dv|: rises to 1 at 0.3, stays to 0.8 and falls to 0 at 1.2.
double coverage_weight(double s) {
  // Worked values: s = 0.15 gives g = 0.5 and weight 0.1; s = 1.0 gives g = 0.5 and weight 0.1; s
  // = 1.2 or more gives g ≤ 0 and weight 0.
  const double g = s < 0.3 ? s / 0.3 : (s < 0.8 ? 1.0 : 3.0 - 2.5 * s);
  return g > 0 ? 0.2 * g : 0.0;
}

}  // namespace

bool project_map_point(const MapPoint& point, const ProjectionContext& context,
                       CoverageSums& coverage, double& u, double& v) {
  // Uses the point's own normal and forces no deletion.
  return project_map_point(point, point.normal, false, context, coverage, u, v);
}

bool project_map_point(const MapPoint& point, const std::optional<TooN::Vector<3>>& normal,
                       bool deleted, const ProjectionContext& context, CoverageSums& coverage,
                       double& u, double& v) {
  if (point.deleted || deleted) return false;
  // The surface must face the camera: the normal's dot product with the viewing axis must be at
  // most -0.18. A point without a normal skips this test.
  if (normal && *normal * context.viewing_axis > -0.18) return false;
  const TooN::Vector<3> c = context.pose * point.position;
  if (!(c[2] > 0)) return false;
  const vision::CameraModel& camera = *context.camera;
  const double x = c[0] / c[2], y = c[1] / c[2];
  const double r = std::sqrt(x * x + y * y);
  // The radius is scaled by atan(r·2tan(ω/2))/(ω·r). Near the centre, or when omega is 0, f is 1
  // (plain pinhole), which also avoids dividing 0 by 0.
  const double f = (r < 0.001 || camera.omega == 0)
                       ? 1.0
                       : std::atan(r * camera.two_tan_half_omega) / (camera.omega * r);
  u = camera.cx + f * x * camera.fx;
  v = camera.cy + f * y * camera.fy;

  // du and dv run from -1 to 1 across the image, with dv positive in the upper half. Coverage is
  // added before the border test, so points just outside the image still count.
  const double du = u * 2 / camera.width - 1, dv = 1 - v * 2 / camera.height;
  coverage.side[du > 0 ? 2 : 0] += coverage_weight(std::abs(du));
  coverage.side[dv > 0 ? 1 : 3] += coverage_weight(std::abs(dv));
  // A 4-pixel margin keeps the point clear of the image edge.
  return u >= 4 && u <= camera.width - 4 && v >= 4 && v <= camera.height - 4;
}

void sample_indices(int k, int n, std::unordered_set<int>& out, TrackerRandom& random) {
  out.clear();
  if (k <= 0 || n <= 0) return;
  // Each step draws t from [0, j]. If t is already taken, j itself is new, because earlier steps
  // drew only below j. This gives k distinct indices in k draws, in no particular order.
  if (k > n) k = n;
  for (int j = n - k; j < n; ++j) {
    const int t = draw(random, 0, j);
    if (!out.insert(t).second) out.insert(j);
  }
}

CandidateGrid::CandidateGrid(int cols_count, int rows_count, int capacity)
    : cols(cols_count),
      rows(rows_count),
      counts(std::size_t(cols_count * rows_count), 0),
      kept(std::size_t(cols_count * rows_count)) {
  const int cells = cols * rows;
  // The capacity is split evenly over the cells, with at least one slot each.
  for (auto& cell : kept) cell.reserve(std::size_t(std::max(1, capacity / cells)));
  overflow.reserve(std::size_t(std::max(0, capacity)));
}

void select_visible_set(CandidateGrid& grid, int budget, int width, int height,
                        const std::vector<Projection>& in, std::vector<Projection>& out,
                        TrackerRandom random) {
  // out may already hold entries; only the rest of the budget is filled.
  const int remaining = budget - int(out.size());
  if (remaining <= 0) return;
  // When everything fits, it is copied in order with no random draws.
  if (remaining >= int(in.size())) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  out.reserve(std::size_t(budget));
  const int cells = grid.cols * grid.rows;
  // With fewer slots than cells, a uniform sample ignores the cells. Entries come in the
  // unordered_set's iteration order.
  if (remaining < cells) {
    sample_indices(remaining, int(in.size()), grid.sample, random);
    for (int i : grid.sample) out.push_back(in[std::size_t(i)]);
    return;
  }
  // For example, 100 slots over 16 cells give a quota of 6: at most 96 entries come from the cells
  // and the rest from the overflow.
  const int quota = remaining / cells;
  for (int c = 0; c < cells; ++c) {
    grid.counts[std::size_t(c)] = 0;
    grid.kept[std::size_t(c)].clear();
  }
  grid.overflow.clear();
  for (int i = 0; i < int(in.size()); ++i) {
    const Projection& p = in[std::size_t(i)];
    int col = int(grid.cols * p.u / width), row = int(grid.rows * p.v / height);
    // Projections keep 4 pixels from the border, so this only guards odd image sizes.
    col = std::min(std::max(col, 0), grid.cols - 1);
    row = std::min(std::max(row, 0), grid.rows - 1);
    const std::size_t cell = std::size_t(row * grid.cols + col);
    const int k = grid.counts[cell]++;
    std::vector<int>& kept = grid.kept[cell];
    if (k < quota) {
      kept.push_back(i);
      continue;
    }
    // The k-th arrival in a full cell (counting from 0) replaces a kept entry with probability
    // quota/(k+1). The entry it displaces goes to the overflow, so no projection is lost.
    const int j = draw(random, 0, k);
    if (j < quota) {
      grid.overflow.push_back(kept[std::size_t(j)]);
      kept[std::size_t(j)] = i;
    } else {
      grid.overflow.push_back(i);
    }
  }
  for (const std::vector<int>& kept : grid.kept)
    for (int i : kept) out.push_back(in[std::size_t(i)]);
  std::vector<int>& overflow = grid.overflow;
  // A partial Fisher–Yates shuffle draws fill distinct overflow entries uniformly to use up the
  // remaining budget.
  const int fill = std::min(budget - int(out.size()), int(overflow.size()));
  for (int k = 0; k < fill; ++k) {
    const int j = draw(random, k, int(overflow.size()) - 1);
    std::swap(overflow[std::size_t(k)], overflow[std::size_t(j)]);
    out.push_back(in[std::size_t(overflow[std::size_t(k)])]);
  }
}

}  // namespace slam
