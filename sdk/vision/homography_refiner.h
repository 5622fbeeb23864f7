// One damped, Tukey-weighted Gauss-Newton step on all nine entries of a homography per call,
// with the cut-off estimated from the residuals' median. A work object for one set of
// matches: it keeps a pointer to them (they must outlive it, unchanged in size) and sizes its
// storage once, so repeated steps on one frame allocate nothing. One thread at a time.
#pragma once

#include <TooN/TooN.h>

#include <vector>

#include "sdk/vision/homography.h"
#include "sdk/vision/pose_refinement.h"

namespace vision {

class HomographyRefiner {
 public:
  explicit HomographyRefiner(const std::vector<PointMatch>& matches);

  // Updates H by one step (left unchanged when the step is not finite). The optional outputs:
  // inlier flags (squared residual strictly inside the cut-off, or exactly 0 under a zero
  // cut-off), the clamped variance cut-off / 4, and the ratio of the first to the eighth
  // singular value of the weighted normal matrix.
  void refine(TooN::Matrix<3>& h, std::vector<bool>* inliers, double* error_variance,
              double* condition, double sigma2_min, double sigma2_max);

 private:
  const std::vector<PointMatch>* matches_;
  std::vector<TooN::Vector<9>> jacobian_rows_;  // x row, then y row, per match
  std::vector<double> residuals_;               // x, then y, per match
  RobustErrors errors_;
  TooN::Matrix<9> normal_ = TooN::Zeros;
  TooN::Vector<9> rhs_ = TooN::Zeros;
};

}  // namespace vision
