/*
 * Checks the closed-form tensor eigen-analysis against LAPACK and on degenerate diagonal tensors,
 * the single vote, the neighbour filtering and limit of accumulate_tensor_votes, and the reading
 * of the "slam.tv." keys. The map tests share a fixture with three key frames above the floor y =
 * 0 and point 0 at the origin, measured by all three. Neighbours are placed in multiples of that
 * point's uncertainty radius, so that the default scale of 8 puts the voting scale at 8 radii.
 */
#include "sdk/mapping/tensor_voting.h"

#include <TooN/lapack.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

Tensor identity_tensor() {
  return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

// Eigenvalues ascending and the eigenvector of the largest, from LAPACK.
void lapack_eigen(const Tensor& t, double values[3], TooN::Vector<3>& largest) {
  double a[9];
  for (int i = 0; i < 9; ++i) a[i] = t[i];
  TooN::FortranInteger n = 3, lwork = 64, info = 0;
  double work[64];
  // With "V" the routine returns the eigenvalues ascending and overwrites a with the eigenvectors.
  // A work size of 64 is above the 3n - 1 = 8 it needs.
  TooN::dsyev_("V", "U", &n, a, &n, values, work, &lwork, &info);
  ASSERT_EQ(info, 0);
  // The eigenvalues come back ascending, so this last column belongs to the largest one.
  largest = TooN::makeVector(a[6], a[7], a[8]);  // column-major: the last column
}

TEST(TensorVotingTest, ClosedFormAgreesWithLapackOnRandomTensors) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offset(-1, 1), r2(0.01, 2);
  for (int trial = 0; trial < 200; ++trial) {
    // Starting from the identity, as the callers do, keeps every eigenvalue at least 1, so
    // dividing by the largest stays finite. Trial % 12 gives 1 to 12 votes.
    Tensor t = identity_tensor();
    const int votes = 1 + trial % 12;
    for (int v = 0; v < votes; ++v) {
      const double o[3] = {offset(random), offset(random), offset(random)};
      // Passing r2 as the squared length of o keeps u a unit vector, as it is in
      // accumulate_tensor_votes.
      tensor_vote(t, o, 1.0, o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    }
    double values[3] = {0, 0, 0};
    TooN::Vector<3> expected = TooN::Zeros;
    lapack_eigen(t, values, expected);
    Tensor scaled = t;
    TensorEigen eigen;
    tensor_eigenvalues(eigen, scaled);
    EXPECT_NEAR(eigen.gap, values[2] - values[1], 1e-6) << trial;
    EXPECT_NEAR(TooN::norm(eigen.vector), 1.0, 1e-12);
    // When the two largest eigenvalues nearly coincide, the eigenvector is not well defined. It is
    // only compared then, and only up to sign.
    if (values[2] - values[1] > 1e-3) {
      EXPECT_NEAR(std::abs(eigen.vector * expected), 1.0, 1e-6) << trial;
    }
    // tensor_eigenvalues divides its argument in place by the largest eigenvalue, which LAPACK
    // gives as values[2].
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(scaled[i], t[i] / values[2], 1e-6);
  }
}

TEST(TensorVotingTest, VoteIsTheWeightedProjectorAndNothingAtZeroDistance) {
  Tensor t{};
  const double along_x[3] = {2, 0, 0};
  // For offset (2, 0, 0) and r2 = 4, u = (1, 0, 0), so I - uuᵀ = diag(0, 1, 1). The weight is
  // exp(-4 / 8) = exp(-0.5), and t[0] stays exactly 0.
  tensor_vote(t, along_x, 8.0, 4.0);
  const double w = std::exp(-0.5);
  EXPECT_EQ(t[0], 0.0);
  EXPECT_NEAR(t[4], w, 1e-15);
  EXPECT_NEAR(t[8], w, 1e-15);
  EXPECT_EQ(t[1], 0.0);
  const double zero[3] = {0, 0, 0};
  Tensor unchanged = t;
  // r2 = 0 returns before 1 / sqrt(r2) is formed.
  tensor_vote(t, zero, 8.0, 0.0);
  EXPECT_EQ(t, unchanged);
}

// Axis-aligned normals make the first rows of T - lambda I vanish or run parallel, and
// repeated eigenvalues push the discriminant past zero by rounding: a unit vector still comes
// back, never NaN.
TEST(TensorVotingTest, DegenerateTensorsGiveUnitVectors) {
  struct Case {
    Tensor t;
    TooN::Vector<3> normal;  // zero when any direction will do
    double gap;
  };
  // In diag(3, 1, 1) and its permutations the largest eigenvalue is alone, with a gap of 2. In
  // diag(1, 1, 1) and diag(2, 2, 1) the largest repeats, so the gap is 0 and only the unit length
  // is checked.
  const Case cases[] = {
      {{3, 0, 0, 0, 1, 0, 0, 0, 1}, TooN::makeVector(1.0, 0.0, 0.0), 2},
      {{1, 0, 0, 0, 3, 0, 0, 0, 1}, TooN::makeVector(0.0, 1.0, 0.0), 2},
      {{1, 0, 0, 0, 1, 0, 0, 0, 3}, TooN::makeVector(0.0, 0.0, 1.0), 2},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, TooN::Zeros, 0},
      {{2, 0, 0, 0, 2, 0, 0, 0, 1}, TooN::Zeros, 0},
  };
  for (const Case& c : cases) {
    Tensor t = c.t;
    TensorEigen eigen;
    tensor_eigenvalues(eigen, t);
    // Repeated roots of the cubic are found to about the root of the rounding error.
    EXPECT_NEAR(eigen.gap, c.gap, 1e-6);
    EXPECT_NEAR(TooN::norm(eigen.vector), 1.0, 1e-12);
    if (c.normal * c.normal > 0) {
      EXPECT_NEAR(std::abs(eigen.vector * c.normal), 1.0, 1e-9);
    }
    for (double v : t) EXPECT_TRUE(std::isfinite(v));
  }
}

// A point on the floor y = 0 seen by three key frames above it, with neighbours around it.
class VotingMap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three views per point are needed, because accumulate_tensor_votes skips neighbours with
    // fewer than three observations.
    for (const TooN::Vector<3>& centre :
         {TooN::makeVector(0.0, 2.0, -1.0), TooN::makeVector(1.0, 2.0, -0.5),
          TooN::makeVector(-1.0, 2.0, -0.5)}) {
      keyframes.push_back(
          map.add_keyframe(testing::make_keyframe(testing::look_at(centre, TooN::Zeros))));
    }
    add_point(TooN::Zeros);
    radius = map.points[0].uncertainty_radius();
  }
  int add_point(const TooN::Vector<3>& position) {
    const int id = map.add_point(MapPoint(position));
    for (int k : keyframes) testing::measure(map, k, id);
    return id;
  }
  TensorEigen vote() {
    // The tree must be rebuilt after each add_point, since the context requires a tree built from
    // these points.
    tree.rebuild(map.points);
    TensorVotingContext context(tree, map.points);
    Tensor t = identity_tensor();
    accumulate_tensor_votes(context, 0, t);
    TensorEigen eigen;
    tensor_eigenvalues(eigen, t);
    return eigen;
  }
  Map map;
  std::vector<int> keyframes;
  PointTree tree;
  double radius = 0;
};

TEST_F(VotingMap, EightNeighboursOnACircleGiveTheFloorNormal) {
  for (int i = 0; i < 8; ++i) {
    const double a = M_PI / 4 * i;
    // Each neighbour lies in the floor at 10 radii, giving the weight w = exp(-100 / 64) ≈ 0.21.
    // Horizontal u leaves the y diagonal at 1 + 8w, while x and z each get 1 + 4w, so the gap is
    // 4w ≈ 0.84.
    add_point(10 * radius * TooN::makeVector(std::cos(a), 0.0, std::sin(a)));
  }
  const TensorEigen eigen = vote();
  ASSERT_TRUE(std::isfinite(eigen.gap));
  EXPECT_GT(eigen.gap, 0.8);
  EXPECT_NEAR(std::abs(eigen.vector[1]), 1.0, 1e-9);
}

TEST_F(VotingMap, OnlyNeighboursInTheShellThatAreSeenThreeTimesVote) {
  // Too near (below 8 radii), too far (past about 12.7), protected, deleted, seen twice.
  add_point(TooN::makeVector(7 * radius, 0.0, 0.0));
  add_point(TooN::makeVector(0.0, 0.0, 13 * radius));
  map.points[add_point(TooN::makeVector(-10 * radius, 0.0, 0.0))].is_protected = true;
  map.points[add_point(TooN::makeVector(0.0, 0.0, -10 * radius))].deleted = true;
  const int twice = map.add_point(MapPoint(TooN::makeVector(0.0, 10 * radius, 0.0)));
  testing::measure(map, keyframes[0], twice);
  testing::measure(map, keyframes[1], twice);
  // None of these five votes, so the tensor stays the identity and the gap is exactly 0.
  EXPECT_EQ(vote().gap, 0.0);
  add_point(TooN::makeVector(10 * radius, 0.0, 0.0));
  add_point(TooN::makeVector(0.0, 0.0, 10 * radius));
  const TensorEigen eigen = vote();
  // The x vote adds diag(0, w, w) and the z vote adds diag(w, w, 0), giving diag(1 + w, 1 + 2w, 1
  // + w). The gap is therefore w = exp(-100 / 64), along y.
  EXPECT_NEAR(eigen.gap, std::exp(-100.0 / 64), 1e-6);
  EXPECT_NEAR(std::abs(eigen.vector[1]), 1.0, 1e-6);
}

TEST_F(VotingMap, NeighbourLimitCountsSkippedResults) {
  // Five non-voting neighbours close by use up the places when only five are considered.
  for (int i = 0; i < 5; ++i) add_point(TooN::makeVector(0.5 * radius * (i + 1) / 5, 0.0, 0.0));
  add_point(TooN::makeVector(10 * radius, 0.0, 0.0));
  tree.rebuild(map.points);
  TensorVotingContext context(tree, map.points);
  // Six results take the point itself and the five near ones, and nth_element cuts the one at 10
  // radii.
  context.max_results = 6;
  Tensor t = identity_tensor();
  accumulate_tensor_votes(context, 0, t);
  EXPECT_EQ(t, identity_tensor());
  // t is still the identity from the first call, so any change comes from the seventh result
  // alone.
  context.max_results = 7;
  accumulate_tensor_votes(context, 0, t);
  EXPECT_NE(t, identity_tensor());
}

TEST(TensorVotingConfigTest, ReadsTheKeysWithTheirDefaults) {
  vision::ConfigStore config;
  // max_results counts the point itself, so 12 becomes 13. The missing keys give their defaults,
  // and min_scale_squared is 1 * 1.
  config.set_string("slam.tv.num_neighbours", "12");
  PointTree tree;
  std::vector<MapPoint> points;
  const TensorVotingContext context = TensorVotingContext::from_config(config, tree, points);
  EXPECT_EQ(context.max_results, 13);
  EXPECT_EQ(context.scale, 8.0);
  EXPECT_EQ(context.min_scale_squared, 1.0);
  EXPECT_EQ(context.eps, 0.08);
  EXPECT_EQ(context.confidence_threshold, 0.8);
}

}  // namespace
}  // namespace slam
