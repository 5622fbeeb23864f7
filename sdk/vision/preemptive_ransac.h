// The preemptive RANSAC loop shared by pose and homography estimation: all hypotheses are
// generated up front from weighted minimal samples, then scored block by block over the
// records, keeping only the best fraction after each block. Random draws come from the
// process-wide drand48 and rand generators; runs on the caller's thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

namespace vision {

// drand48() and rand() behind one lock: the relocaliser's worker and the image-target
// scanner draw from the same generators at the same time.
double locked_drand48();
int locked_rand();

// Draws k distinct indices, each with probability proportional to its weight among those
// not yet drawn. Weights that are not finite and positive are never drawn.
class WeightedSampler {
 public:
  static constexpr unsigned kMaxSample = 8;

  explicit WeightedSampler(const std::vector<double>& weights);

  // Whether k distinct indices can be drawn at all (k at most kMaxSample).
  bool can_draw(unsigned k) const {
    return k <= kMaxSample && drawable_ >= k && std::isfinite(total_);
  }

  // Writes k distinct indices, in the order drawn; needs can_draw(k).
  void draw(unsigned k, unsigned* indices) const;

 private:
  std::vector<double> weights_;
  std::vector<double> cumulative_;
  double total_ = 0;
  unsigned drawable_ = 0;
};

// Runs the loop over records with sampling weights, M hypotheses and scoring blocks of B
// records, samples of k. generate(hypothesis&, const Record* sample) -> bool fills a
// hypothesis from k records (false leaves it at the incoming value and it scores nothing).
// The scorer gives scorer.count(hypothesis, begin, end) -> int, the number of inliers among
// records [begin, end), and scorer.test(hypothesis, i) -> bool for one record. The winner is
// written to hypothesis and the inlier flags are set for it; returns its number of inliers.
// When no sample can be drawn (fewer than k records of positive weight, or M = 0) the
// hypothesis is left unchanged, every flag is false and 0 is returned.
template <class Record, class Hypothesis, class Generate, class Scorer>
int preemptive_ransac_scored(const std::vector<Record>& records, const std::vector<double>& weights,
                             unsigned hypotheses_m, unsigned block_size, unsigned k,
                             Hypothesis& hypothesis, std::vector<bool>& inliers,
                             Generate&& generate, const Scorer& scorer) {
  const unsigned n = unsigned(records.size());
  const WeightedSampler sampler(weights);
  if (hypotheses_m == 0 || !sampler.can_draw(k)) {
    inliers.assign(n, false);
    return 0;
  }
  const unsigned block = std::max(block_size, 1u);

  std::vector<Hypothesis> hypotheses(hypotheses_m, hypothesis);
  std::vector<bool> valid(hypotheses_m);
  std::vector<unsigned> indices(k);
  std::vector<Record> sample(k);
  for (unsigned m = 0; m < hypotheses_m; ++m) {
    sampler.draw(k, indices.data());
    for (unsigned j = 0; j < k; ++j) sample[j] = records[indices[j]];
    valid[m] = generate(hypotheses[m], sample.data());
  }

  using Score = std::pair<int, unsigned>;  // (inliers so far, hypothesis index)
  std::vector<Score> scores(hypotheses_m);
  for (unsigned m = 0; m < hypotheses_m; ++m) scores[m] = Score(0, m);
  const double factor = std::pow(double(hypotheses_m), -double(block) / double(n));
  for (unsigned u = 0; u < n;) {
    const unsigned end = std::min(u + block, n);
    for (Score& score : scores) {
      if (valid[score.second]) score.first += scorer.count(hypotheses[score.second], u, end);
    }
    const unsigned survivors = unsigned(factor * double(scores.size()));
    if (survivors == 0) break;
    if (survivors < scores.size()) {
      std::nth_element(scores.begin(), scores.begin() + (survivors - 1), scores.end(),
                       [](const Score& a, const Score& b) { return a > b; });
      scores.resize(survivors);
    }
    u = end;
  }

  const Score& winner = *std::max_element(scores.begin(), scores.end());
  hypothesis = hypotheses[winner.second];
  inliers.assign(n, false);
  int count = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (scorer.test(hypothesis, i)) {
      inliers[i] = true;
      ++count;
    }
  }
  return count;
}

// The scorer of a per-record test is_inlier(hypothesis, record) -> bool.
template <class Record, class IsInlier>
struct RecordScorer {
  const std::vector<Record>& records;
  IsInlier is_inlier;

  template <class Hypothesis>
  int count(const Hypothesis& h, unsigned begin, unsigned end) const {
    int inliers = 0;
    for (unsigned i = begin; i < end; ++i) inliers += is_inlier(h, records[i]) ? 1 : 0;
    return inliers;
  }
  template <class Hypothesis>
  bool test(const Hypothesis& h, unsigned i) const {
    return is_inlier(h, records[i]);
  }
};

// The loop with a per-record inlier test is_inlier(hypothesis, record) -> bool.
template <class Record, class Hypothesis, class Generate, class IsInlier>
int preemptive_ransac(const std::vector<Record>& records, const std::vector<double>& weights,
                      unsigned hypotheses_m, unsigned block_size, unsigned k,
                      Hypothesis& hypothesis, std::vector<bool>& inliers, Generate&& generate,
                      IsInlier&& is_inlier) {
  const RecordScorer<Record, std::decay_t<IsInlier>> scorer{records, is_inlier};
  return preemptive_ransac_scored(records, weights, hypotheses_m, block_size, k, hypothesis,
                                  inliers, generate, scorer);
}

}  // namespace vision
