#include "tools/vexel-replay/trajectory_alignment.h"

#include <TooN/determinant.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace replay {
namespace {

std::vector<TooN::Vector<3>> sample_path() {
  std::vector<TooN::Vector<3>> points;
  for (int i = 0; i < 20; ++i) {
    const double t = 0.3 * i;
    points.push_back(TooN::makeVector(std::sin(t), 0.5 * std::cos(1.3 * t), 0.1 * t));
  }
  return points;
}

TEST(TrajectoryAlignment, RecoversAKnownSimilarityExactly) {
  const std::vector<TooN::Vector<3>> estimated = sample_path();
  struct Case {
    double scale;
    TooN::Vector<3> rotation, translation;
  } cases[] = {
      {1.0, TooN::makeVector(0.0, 0.0, 0.0), TooN::makeVector(0.0, 0.0, 0.0)},
      {2.5, TooN::makeVector(0.3, -1.2, 0.4), TooN::makeVector(1.0, -2.0, 3.0)},
      {0.01, TooN::makeVector(3.0, 0.1, 0.0), TooN::makeVector(-5.0, 0.0, 0.5)},
  };
  for (const Case& c : cases) {
    const TooN::SO3<double> r(c.rotation);
    std::vector<TooN::Vector<3>> truth;
    for (const auto& p : estimated) truth.push_back(c.scale * (r * p) + c.translation);
    const auto s = align_similarity(estimated, truth);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(s->scale, c.scale, 1e-9 * c.scale);
    EXPECT_LT(TooN::norm((s->rotation * r.inverse()).ln()), 1e-9);
    EXPECT_LT(rms_error(*s, estimated, truth), 1e-9 * (1 + c.scale));
  }
}

TEST(TrajectoryAlignment, RecoversASimilarityFromPointsInOnePlane) {
  // An orbit keeps its height: the third singular value is nil and only the sign rule picks
  // the rotation rather than its mirror image. Turning the circle over must be recovered.
  std::vector<TooN::Vector<3>> circle;
  for (int i = 0; i < 12; ++i) {
    const double a = 0.5 * i;
    circle.push_back(TooN::makeVector(0.45 * std::cos(a), 0.45 * std::sin(a), 0.4));
  }
  for (const TooN::Vector<3>& turn :
       {TooN::makeVector(0.0, 0.0, 0.7), TooN::makeVector(M_PI - 1e-3, 0.0, 0.0),
        TooN::makeVector(0.4, -2.0, 1.1)}) {
    const TooN::SO3<double> r(turn);
    std::vector<TooN::Vector<3>> truth;
    for (const auto& p : circle) truth.push_back(3.0 * (r * p) + TooN::makeVector(1.0, 2.0, 3.0));
    const auto s = align_similarity(circle, truth);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(s->scale, 3.0, 1e-9);
    EXPECT_LT(TooN::norm((s->rotation * r.inverse()).ln()), 1e-9);
    EXPECT_LT(rms_error(*s, circle, truth), 1e-9);
  }
}

TEST(TrajectoryAlignment, LeavesTheErrorOfAShapeThatDiffers) {
  // Truth = estimated with one point moved by d: the fit spreads the error, and the RMS
  // after the best fit is at most the RMS of that single displacement, d / sqrt(n).
  const std::vector<TooN::Vector<3>> estimated = sample_path();
  std::vector<TooN::Vector<3>> truth = estimated;
  truth[7] += TooN::makeVector(0.0, 0.0, 0.2);
  const auto s = align_similarity(estimated, truth);
  ASSERT_TRUE(s.has_value());
  const double rms = rms_error(*s, estimated, truth);
  EXPECT_GT(rms, 0.01);
  EXPECT_LE(rms, 0.2 / std::sqrt(20.0) + 1e-12);
}

TEST(TrajectoryAlignment, NoNearbySimilarityFitsNoisyPointsBetter) {
  // On exact data many scale rules agree (the ratio of spreads, say); with noise only the
  // least-squares one leaves no small change of scale, turn or shift that lowers the error.
  const std::vector<TooN::Vector<3>> estimated = sample_path();
  const TooN::SO3<double> r(TooN::makeVector(0.5, 0.2, -0.9));
  std::vector<TooN::Vector<3>> truth;
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    const double k = static_cast<double>(i);
    const TooN::Vector<3> noise =
        0.05 * TooN::makeVector(std::sin(7.1 * k), std::cos(3.3 * k + 1), std::sin(5.7 * k + 2));
    truth.push_back(1.7 * (r * estimated[i]) + TooN::makeVector(0.2, 0.0, -0.4) + noise);
  }
  const auto best = align_similarity(estimated, truth);
  ASSERT_TRUE(best.has_value());
  const double best_rms = rms_error(*best, estimated, truth);
  EXPECT_GT(best_rms, 0.01);
  for (double step : {-1e-3, 1e-3}) {
    Similarity s = *best;
    s.scale *= 1 + step;
    EXPECT_GT(rms_error(s, estimated, truth), best_rms) << "scale " << step;
    for (int axis = 0; axis < 3; ++axis) {
      TooN::Vector<3> delta = TooN::Zeros;
      delta[axis] = step;
      s = *best;
      s.rotation = TooN::SO3<double>(delta) * s.rotation;
      EXPECT_GT(rms_error(s, estimated, truth), best_rms) << "turn " << axis << " " << step;
      s = *best;
      s.translation += delta;
      EXPECT_GT(rms_error(s, estimated, truth), best_rms) << "shift " << axis << " " << step;
    }
  }
}

TEST(TrajectoryAlignment, NeverMirrorsToFitAMirroredPath) {
  const std::vector<TooN::Vector<3>> estimated = sample_path();
  std::vector<TooN::Vector<3>> mirrored;
  for (const auto& p : estimated) mirrored.push_back(TooN::makeVector(-p[0], p[1], p[2]));
  const auto s = align_similarity(estimated, mirrored);
  ASSERT_TRUE(s.has_value());
  EXPECT_NEAR(TooN::determinant(s->rotation.get_matrix()), 1.0, 1e-9);
  EXPECT_GT(rms_error(*s, estimated, mirrored), 0.05);
}

TEST(TrajectoryAlignment, FitsPointsOnALineButNotTooFewOrCoincidentOnes) {
  // A camera sliding sideways moves along a line: the fit still gives the error along it.
  std::vector<TooN::Vector<3>> line, moved_line, still;
  for (int i = 0; i < 5; ++i) {
    line.push_back(TooN::makeVector(1.0 * i, 2.0 * i, 0.0));
    moved_line.push_back(TooN::makeVector(3.0, 0.5 * i, -1.5 * i));
    still.push_back(TooN::makeVector(1.0, 1.0, 1.0));
  }
  const auto s = align_similarity(line, moved_line);
  ASSERT_TRUE(s.has_value());
  EXPECT_LT(rms_error(*s, line, moved_line), 1e-9);
  // Uneven spacing along the line cannot be fitted away: the best fit leaves an error.
  std::vector<TooN::Vector<3>> uneven = moved_line;
  uneven[1] = TooN::makeVector(3.0, 0.9, -2.7);
  const auto u = align_similarity(line, uneven);
  ASSERT_TRUE(u.has_value());
  EXPECT_GT(rms_error(*u, line, uneven), 0.05);

  const std::vector<TooN::Vector<3>> two = {TooN::makeVector(0.0, 0.0, 0.0),
                                            TooN::makeVector(1.0, 0.0, 0.0)};
  EXPECT_FALSE(align_similarity(two, two).has_value());
  EXPECT_FALSE(align_similarity(still, line).has_value());
  EXPECT_FALSE(align_similarity(line, still).has_value());
  EXPECT_THROW(align_similarity(line, two), std::invalid_argument);
}

TEST(TrajectoryAlignment, AnAlignmentSurvivesItsTextFormAndBadTextIsRefused) {
  Similarity s;
  s.scale = 0.37;
  s.rotation = TooN::SO3<double>::exp(TooN::makeVector(0.3, -1.2, 2.5));
  s.translation = TooN::makeVector(1.5, -2.25, 1e-7);
  const Similarity back = parse_similarity(format_similarity(s));
  const TooN::Vector<3> p = TooN::makeVector(0.4, 5.0, -3.0);
  EXPECT_LT(TooN::norm(back.apply(p) - s.apply(p)), 1e-12);
  for (const char* bad :
       {"", "1 2 3 4 5 6", "1 0 0 0 0 0 0 extra", "0 0 0 0 0 0 0", "-1 0 0 0 0 0 0",
        "1 nan 0 0 0 0 0", "1 0 0 0 inf 0 0", "a b c d e f g"}) {
    EXPECT_THROW(parse_similarity(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace replay
