// test-labels: threads
#include "sdk/vision/preemptive_ransac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace vision {
namespace {

// A loop over integer records whose hypotheses are their own index: the fake generator and
// inlier test record what the loop asks of them.
struct LoopProbe {
  std::vector<int> scored_per_hypothesis;  // inlier tests asked of each hypothesis
  int next_hypothesis = 0;

  int run(unsigned n, unsigned m, unsigned b, std::vector<bool>& inliers, int& winner,
          const std::vector<int>& inliers_per_hypothesis_mod) {
    std::vector<int> records(n);
    for (unsigned i = 0; i < n; ++i) records[i] = int(i);
    scored_per_hypothesis.assign(m, 0);
    next_hypothesis = 0;
    winner = -1;
    return preemptive_ransac(
        records, std::vector<double>(n, 1.0), m, b, 2, winner, inliers,
        [&](int& h, const int*) {
          h = next_hypothesis++;
          return true;
        },
        [&](const int& h, const int& record) {
          ++scored_per_hypothesis[h];
          // Hypothesis h claims the records below its quota.
          return record < inliers_per_hypothesis_mod[h % inliers_per_hypothesis_mod.size()];
        });
  }
};

TEST(PreemptiveRansac, SurvivorScheduleCutsToTheBestFractionAfterEachBlock) {
  // N = 500, M = B = 200: factor 200^(-0.4) = 0.1201, so 200 hypotheses score the first
  // block, 24 the second, 2 the third (after which 0.1201 x 2 truncates to 0 and both stay).
  LoopProbe probe;
  std::vector<int> quota(200);
  for (int h = 0; h < 200; ++h) quota[h] = (h * 37) % 500;
  std::vector<bool> inliers;
  int winner;
  const int count = probe.run(500, 200, 200, inliers, winner, quota);
  std::map<int, int> hypotheses_by_tests;
  for (int h = 0; h < 200; ++h) {
    if (h == winner) continue;  // the winner is also tested on all 500 for the final flags
    ++hypotheses_by_tests[probe.scored_per_hypothesis[h]];
  }
  EXPECT_EQ(hypotheses_by_tests[200], 200 - 24);
  EXPECT_EQ(hypotheses_by_tests[400], 24 - 2);
  EXPECT_EQ(hypotheses_by_tests[500], 1);
  EXPECT_EQ(probe.scored_per_hypothesis[winner], 1000);
  // Ties go to the higher index, so the first cut keeps the 24 highest-indexed hypotheses of
  // quota >= 200, the second 189 and 188 (both at 400); 189 claims 493 records, 188 456.
  // Hypothesis 27 (quota 499) was the best overall but fell at the first cut.
  EXPECT_EQ(winner, 189);
  EXPECT_EQ(count, 493);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(inliers[i], i < 493);
}

TEST(PreemptiveRansac, OneBlockScoresAllAndTiesGoToTheHigherIndex) {
  LoopProbe probe;
  std::vector<bool> inliers;
  int winner;
  // Every hypothesis claims 10 records: all tie.
  probe.run(50, 30, 100, inliers, winner, {10});
  EXPECT_EQ(winner, 29);
  for (int h = 0; h < 29; ++h) EXPECT_EQ(probe.scored_per_hypothesis[h], 50);
}

TEST(PreemptiveRansac, ACutKeepsTheHigherIndexOfEqualScores) {
  // N = 4, M = 4, B = 2: factor 4^(-1/2) = 0.5, so two of four survive the first block.
  // Hypotheses 0 and 2 claim both records of the first block, 1 and 3 one each; 2 and 0 stay,
  // and of those 0 claims more of the second block.
  LoopProbe probe;
  std::vector<bool> inliers;
  int winner;
  probe.run(4, 4, 2, inliers, winner, {4, 1, 2, 1});
  EXPECT_EQ(probe.scored_per_hypothesis[1], 2);
  EXPECT_EQ(probe.scored_per_hypothesis[3], 2);
  EXPECT_EQ(winner, 0);
}

TEST(PreemptiveRansac, FailsWithoutEnoughDrawableRecords) {
  // Two positive weights cannot make a sample of three distinct records.
  const std::vector<int> records = {0, 1, 2, 3};
  std::vector<bool> inliers = {true};
  int hypothesis = 7;
  int generated = 0;
  const int count = preemptive_ransac(
      records, std::vector<double>{1, 0, 2, NAN}, 10, 10, 3, hypothesis, inliers,
      [&](int&, const int*) { return ++generated > 0; },
      [](const int&, const int&) { return true; });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(hypothesis, 7);
  EXPECT_EQ(generated, 0);
  EXPECT_EQ(inliers, std::vector<bool>(4, false));
}

TEST(WeightedSampler, DrawsDistinctIndicesInProportionToWeight) {
  struct Case {
    const char* name;
    std::vector<double> weights;
    unsigned k;
  };
  const Case cases[] = {
      {"equal weights", {1, 1, 1, 1, 1, 1, 1, 1}, 3},
      {"one heavy record", {100, 1, 1, 1, 1}, 2},
      {"weightless records are skipped", {0, 2, 0, 1, 1, 0}, 2},
  };
  srand48(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WeightedSampler sampler(c.weights);
    ASSERT_TRUE(sampler.can_draw(c.k));
    const int draws = 20000;
    std::vector<double> first(c.weights.size(), 0);
    for (int d = 0; d < draws; ++d) {
      unsigned idx[3];
      sampler.draw(c.k, idx);
      for (unsigned a = 0; a < c.k; ++a) {
        ASSERT_GT(c.weights[idx[a]], 0);
        for (unsigned b = a + 1; b < c.k; ++b) ASSERT_NE(idx[a], idx[b]);
      }
      first[idx[0]] += 1;
    }
    // The first index of each sample follows the weights exactly.
    double total = 0;
    for (double w : c.weights) total += w;
    for (size_t i = 0; i < c.weights.size(); ++i) {
      const double p = c.weights[i] / total;
      EXPECT_NEAR(first[i] / draws, p, 4 * std::sqrt(p * (1 - p) / draws) + 1e-12) << i;
    }
  }
}

TEST(WeightedSampler, SecondDrawFollowsTheWeightsLeft) {
  // Weights 3, 1: after drawing 0 the second is always 1, after drawing 1 always 0; the pair
  // (0, 1) comes up three times as often as (1, 0).
  srand48(5);
  const WeightedSampler sampler({3, 1});
  int zero_first = 0;
  for (int d = 0; d < 8000; ++d) {
    unsigned idx[2];
    sampler.draw(2, idx);
    ASSERT_NE(idx[0], idx[1]);
    zero_first += idx[0] == 0;
  }
  EXPECT_NEAR(zero_first / 8000.0, 0.75, 0.02);
}

TEST(WeightedSampler, FinishesWhenWeightsSpanBeyondDoublePrecision) {
  // 1e-300 vanishes next to 1 in the running sum; the draw must still end with distinct
  // indices.
  srand48(3);
  const WeightedSampler sampler({1, 1e-300, 1e-300, 1e-300});
  ASSERT_TRUE(sampler.can_draw(4));
  for (int d = 0; d < 100; ++d) {
    unsigned idx[4];
    sampler.draw(4, idx);
    std::vector<bool> seen(4, false);
    for (unsigned i : idx) {
      ASSERT_LT(i, 4u);
      ASSERT_FALSE(seen[i]);
      seen[i] = true;
    }
  }
  EXPECT_FALSE(WeightedSampler({1, INFINITY, 1}).can_draw(2) &&
               WeightedSampler({1, 0, 0}).can_draw(2));
}

TEST(WeightedSampler, DrawsFromTwoThreadsAtOnce) {
  // The relocaliser's worker and the image-target scanner share the process-wide generator.
  const WeightedSampler sampler({1, 2, 3, 4, 5, 6});
  std::vector<std::future<bool>> done;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    std::promise<bool> promise;
    done.push_back(promise.get_future());
    threads.emplace_back([&sampler, promise = std::move(promise)]() mutable {
      bool distinct = true;
      for (int d = 0; d < 20000; ++d) {
        unsigned idx[4];
        sampler.draw(4, idx);
        for (int a = 0; a < 4; ++a)
          for (int b = a + 1; b < 4; ++b) distinct = distinct && idx[a] != idx[b];
      }
      promise.set_value(distinct);
    });
  }
  for (std::future<bool>& f : done) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace vision
