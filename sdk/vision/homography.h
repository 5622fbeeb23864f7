// Plane-to-image homography H (reference view -> current view) from point matches of which
// many may be wrong: preemptive RANSAC over four-point hypotheses, then passes of inlier
// collection and weighted normalised DLT until H settles. Points are homogeneous (x, y, w)
// in one kind of coordinates for both views. Caller's thread; random draws use the
// process-wide generators.
#pragma once

#include <TooN/TooN.h>

#include <vector>

namespace vision {

struct PointMatch {
  TooN::Vector<3> reference = TooN::makeVector(0, 0, 1);
  double reference_weight = 1;  // weight in the DLT's normalisation
  TooN::Vector<3> current = TooN::makeVector(0, 0, 1);
  double current_weight = 1;
  double error_scale = 1;  // inverse standard deviation of the transfer error
  int cost = 0;            // matching cost; drawn with weight e^-cost
};

// The weighted squared transfer error error_scale^2 |current.xy / current.w - (H
// reference).xy / (H reference).z|^2 (NaN for a non-finite H).
double homography_transfer_error(const TooN::Matrix<3>& h, const PointMatch& match);

// The exact homography through four pairs (w taken as 1), scaled so that H[2][2] = 1; three
// collinear points give non-finite entries. Always true.
bool homography_hypothesis(TooN::Matrix<3>& out, const PointMatch sample[4]);

// The preemptive loop over four-point hypotheses; h is the initial hypothesis on entry and
// the winner on return, inliers its flags (transfer error at most threshold). Returns the
// winner's inlier count.
int preemptive_homography_scoring(const std::vector<PointMatch>& matches, double threshold,
                                  unsigned hypotheses, unsigned block_size, TooN::Matrix<3>& h,
                                  std::vector<bool>& inliers);

// Weighted normalised DLT over [first, last); H's overall scale is that of a unit vector.
TooN::Matrix<3> homography_dlt(const PointMatch* first, const PointMatch* last);

// Collects the matches within threshold under H into inlier_list (and flags them when
// inliers is given); with at least 4, replaces H by their DLT and returns whether it moved
// less than 1e-5 (Frobenius). With fewer, H is unchanged and false is returned.
bool refit_homography_inliers(TooN::Matrix<3>& h, const std::vector<PointMatch>& matches,
                              std::vector<PointMatch>& inlier_list, double threshold,
                              std::vector<bool>* inliers);

// RANSAC and refit passes; success when the final inlier list holds at least 6 matches.
// The flags are those of the returned H. The first form reads the hypothesis count and block
// size from "vision.find_homography_ransac.num_hypotheses" (50) and ".block_size" (1000).
TooN::Matrix<3> find_homography_ransac(const std::vector<PointMatch>& matches, bool& success,
                                       std::vector<bool>& inliers);
TooN::Matrix<3> find_homography_ransac(const std::vector<PointMatch>& matches, bool& success,
                                       std::vector<bool>& inliers, int hypotheses, int block_size);

}  // namespace vision
