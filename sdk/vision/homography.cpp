/*
 * Estimates a plane homography from weighted point matches. Match costs become relative sampling
 * weights, and preemptive RANSAC scores four-point hypotheses, each built by mapping both point
 * sets through the canonical frame of four points. The winning matrix is then refit repeatedly
 * with a normalised, weighted DLT on its inliers until it stops moving. Every inlier test uses the
 * same threshold on the scaled squared transfer error, and the final flags are recomputed from the
 * matrix returned.
 */
#include "sdk/vision/homography.h"

#include <TooN/SymEigen.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/core/config_store.h"
#include "sdk/vision/preemptive_ransac.h"

namespace vision {

namespace {

// Compared with homography_transfer_error, which is a squared distance scaled by error_scale
// squared.
const double kInlierThreshold = 23.96;

// The adjugate (transposed cofactor matrix): m adj(m) = det(m) I.
TooN::Matrix<3> adjugate(const TooN::Matrix<3>& m) {
  TooN::Matrix<3> a;
  a.T()[0] = m[1] ^ m[2];
  a.T()[1] = m[2] ^ m[0];
  a.T()[2] = m[0] ^ m[1];
  return a;
}

// The matrix that takes the basis points e1, e2, e3 and (1, 1, 1) onto p[0..3], up to scale.
TooN::Matrix<3> from_canonical_frame(const TooN::Vector<3> p[4]) {
  TooN::Matrix<3> a;
  for (int i = 0; i < 3; ++i) a.T()[i] = p[i];
  const TooN::Vector<3> lambda = adjugate(a) * p[3];
  for (int i = 0; i < 3; ++i) a.T()[i] *= lambda[i];
  return a;
}

// e^-cost relative to the cheapest match: the same proportions as e^-cost, without the
// underflow to 0 of every weight once costs pass 745 (or the overflow of negative costs).
std::vector<double> sampling_weights(const std::vector<PointMatch>& matches) {
  std::vector<double> weights(matches.size());
  if (matches.empty()) return weights;
  int cheapest = matches[0].cost;
  for (const PointMatch& m : matches) cheapest = std::min(cheapest, m.cost);
  for (size_t i = 0; i < matches.size(); ++i) {
    weights[i] = std::exp(-(double(matches[i].cost) - double(cheapest)));
  }
  return weights;
}

}  // namespace

// Both points are dehomogenised before subtracting, so scaling h or either homogeneous point
// leaves the error unchanged.
double homography_transfer_error(const TooN::Matrix<3>& h, const PointMatch& match) {
  const TooN::Vector<3> p = h * match.reference;
  const double ex = match.current[0] / match.current[2] - p[0] / p[2];
  const double ey = match.current[1] / match.current[2] - p[1] / p[2];
  return match.error_scale * match.error_scale * (ex * ex + ey * ey);
}

// Only the first two coordinates of each point are used, with 1 as the third.
bool homography_hypothesis(TooN::Matrix<3>& out, const PointMatch sample[4]) {
  TooN::Vector<3> reference[4], current[4];
  for (int i = 0; i < 4; ++i) {
    reference[i] = TooN::makeVector(sample[i].reference[0], sample[i].reference[1], 1);
    current[i] = TooN::makeVector(sample[i].current[0], sample[i].current[1], 1);
  }
  const TooN::Matrix<3> to_reference = from_canonical_frame(reference);
  const TooN::Matrix<3> to_current = from_canonical_frame(current);
  // adj(to_reference) inverts to_reference up to scale, so out takes each reference point to the
  // canonical frame and on to its current point; dividing by out[2][2] makes the bottom-right
  // entry 1.
  out = to_current * adjugate(to_reference);
  out /= out[2][2];
  return true;
}

// Sample size 4 matches the four points homography_hypothesis reads; a match is an inlier when its
// transfer error is at most threshold.
int preemptive_homography_scoring(const std::vector<PointMatch>& matches, double threshold,
                                  unsigned hypotheses, unsigned block_size, TooN::Matrix<3>& h,
                                  std::vector<bool>& inliers) {
  return preemptive_ransac(
      matches, sampling_weights(matches), hypotheses, block_size, 4, h, inliers,
      [](TooN::Matrix<3>& out, const PointMatch* sample) {
        return homography_hypothesis(out, sample);
      },
      [threshold](const TooN::Matrix<3>& hypothesis, const PointMatch& match) {
        return homography_transfer_error(hypothesis, match) <= threshold;
      });
}

TooN::Matrix<3> homography_dlt(const PointMatch* first, const PointMatch* last) {
  // Weighted centroids of the homogeneous points. If the weights of a non-empty range sum to zero,
  // the centroids become NaN, the normal matrix turns non-finite and the all-NaN h below is
  // returned.
  TooN::Vector<3> cr = TooN::Zeros, cc = TooN::Zeros;
  double wr = 0, wc = 0;
  for (const PointMatch* m = first; m != last; ++m) {
    cr += m->reference_weight * m->reference;
    cc += m->current_weight * m->current;
    wr += m->reference_weight;
    wc += m->current_weight;
  }
  cr /= wr;
  cc /= wc;
  double dr = 0, dc = 0;
  for (const PointMatch* m = first; m != last; ++m) {
    dr += TooN::norm(m->reference_weight * m->reference - cr);
    dc += TooN::norm(m->current_weight * m->current - cc);
  }
  // Scales so that the mean weighted distance from each centroid is sqrt(2), keeping the normal
  // matrix's entries of similar size.
  const double sr = std::sqrt(2.0) / (dr / wr);
  const double sc = std::sqrt(2.0) / (dc / wc);
  const TooN::Matrix<3> tr = TooN::Data(sr, 0, -sr * cr[0], 0, sr, -sr * cr[1], 0, 0, cr[2]);

  // design^T design, two rows per match.
  TooN::Matrix<9> normal = TooN::Zeros;
  for (const PointMatch* m = first; m != last; ++m) {
    const TooN::Vector<3> p = m->error_scale * (tr * m->reference);
    const double x = sc * (m->current[0] - cc[0]);
    const double y = sc * (m->current[1] - cc[1]);
    // Two rows of the cross product of (x, y, 1) with h p, which vanishes when h maps p onto the
    // normalised current point.
    const TooN::Vector<9> row1 =
        TooN::makeVector(0, 0, 0, -p[0], -p[1], -p[2], y * p[0], y * p[1], y * p[2]);
    const TooN::Vector<9> row2 =
        TooN::makeVector(p[0], p[1], p[2], 0, 0, 0, -x * p[0], -x * p[1], -x * p[2]);
    // Only the upper triangle is accumulated; the loop after it mirrors it.
    for (int r = 0; r < 9; ++r)
      for (int c = r; c < 9; ++c) normal[r][c] += row1[r] * row1[c] + row2[r] * row2[c];
  }
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < r; ++c) normal[r][c] = normal[c][r];

  TooN::Matrix<3> h;
  for (int i = 0; i < 9; ++i) h[i / 3][i % 3] = std::numeric_limits<double>::quiet_NaN();
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c)
      if (!std::isfinite(normal[r][c])) return h;
  // TooN's SymEigen orders eigenvalues ascending, so row 0 of the eigenvectors is the unit h with
  // the smallest residual.
  const TooN::SymEigen<9> eigen(normal);
  for (int i = 0; i < 9; ++i) h[i / 3][i % 3] = eigen.get_evectors()[0][i];
  const TooN::Matrix<3> tc_inverse = TooN::Data(1 / sc, 0, cc[0], 0, 1 / sc, cc[1], 0, 0, cc[2]);
  // Undoes both normalisations: the fit was made between tr-mapped reference points and centred,
  // sc-scaled current points.
  return tc_inverse * h * tr;
}

bool refit_homography_inliers(TooN::Matrix<3>& h, const std::vector<PointMatch>& matches,
                              std::vector<PointMatch>& inlier_list, double threshold,
                              std::vector<bool>* inliers) {
  // inlier_list is rebuilt on each call, and the optional flags are written even when the refit is
  // skipped.
  inlier_list.clear();
  if (inliers) inliers->resize(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    const bool inlier = homography_transfer_error(h, matches[i]) <= threshold;
    if (inlier) inlier_list.push_back(matches[i]);
    if (inliers) (*inliers)[i] = inlier;
  }
  // Fewer than four inliers cannot fix the homography's eight degrees of freedom, so h is left
  // unchanged and false is returned.
  if (inlier_list.size() < 4) return false;
  const TooN::Matrix<3> refit =
      homography_dlt(inlier_list.data(), inlier_list.data() + inlier_list.size());
  double moved = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) moved += (refit[r][c] - h[r][c]) * (refit[r][c] - h[r][c]);
  h = refit;
  // Converged when the refit moved h by less than 1e-5 in Frobenius norm; h takes the refit either
  // way.
  return std::sqrt(moved) < 1e-5;
}

TooN::Matrix<3> find_homography_ransac(const std::vector<PointMatch>& matches, bool& success,
                                       std::vector<bool>& inliers) {
  // The hypothesis count and block size come from the global configuration, with 50 and 1000
  // passed as defaults.
  return find_homography_ransac(
      matches, success, inliers,
      global_config.get_int("vision.find_homography_ransac.num_hypotheses", 50),
      global_config.get_int("vision.find_homography_ransac.block_size", 1000));
}

TooN::Matrix<3> find_homography_ransac(const std::vector<PointMatch>& matches, bool& success,
                                       std::vector<bool>& inliers, int hypotheses, int block_size) {
  TooN::Matrix<3> h = TooN::Identity;
  success = false;
  // With no hypotheses, or weights from which four matches cannot be drawn, the result is the
  // identity with every flag false and success false.
  if (hypotheses < 1 || !WeightedSampler(sampling_weights(matches)).can_draw(4)) {
    inliers.assign(matches.size(), false);
    return h;
  }
  const int count = preemptive_homography_scoring(matches, kInlierThreshold, unsigned(hypotheses),
                                                  unsigned(std::max(block_size, 1)), h, inliers);

  std::vector<PointMatch> inlier_list;
  inlier_list.reserve(2 * size_t(count));
  bool settled = false;
  // At most ten refits; the loop ends early once a refit converges, or when fewer than four
  // inliers remain and h was left unchanged.
  for (int pass = 0; pass < 10 && !settled; ++pass) {
    const bool converged =
        refit_homography_inliers(h, matches, inlier_list, kInlierThreshold, nullptr);
    if (!converged && inlier_list.size() < 4) break;
    settled = converged;
  }
  // Success needs six inliers under the last classification, two more than a refit needs.
  success = inlier_list.size() >= 6;
  // The flags describe the homography handed back, not an earlier hypothesis.
  inliers.resize(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    inliers[i] = homography_transfer_error(h, matches[i]) <= kInlierThreshold;
  }
  return h;
}

}  // namespace vision
