#include "sdk/vision/preemptive_ransac.h"

#include <cstdlib>
#include <mutex>

namespace vision {

namespace {

std::mutex& generator_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

double locked_drand48() {
  std::lock_guard<std::mutex> lock(generator_mutex());
  return drand48();
}

int locked_rand() {
  std::lock_guard<std::mutex> lock(generator_mutex());
  return rand();
}

WeightedSampler::WeightedSampler(const std::vector<double>& weights)
    : weights_(weights), cumulative_(weights.size()) {
  for (size_t i = 0; i < weights_.size(); ++i) {
    double& w = weights_[i];
    if (!(w > 0) || !std::isfinite(w)) w = 0;
    if (w > 0) ++drawable_;
    total_ += w;
    cumulative_[i] = total_;
  }
}

void WeightedSampler::draw(unsigned k, unsigned* indices) const {
  const unsigned n = unsigned(weights_.size());
  double drawn_weight = 0;
  for (unsigned j = 0; j < k; ++j) {
    // A uniform position in the weight that is left, mapped past the intervals of the indices
    // already drawn (visited in increasing order), lands in an undrawn index with probability
    // proportional to its weight; no draw is ever thrown away.
    double r = locked_drand48() * (total_ - drawn_weight);
    unsigned sorted[kMaxSample];
    std::copy(indices, indices + j, sorted);
    std::sort(sorted, sorted + j);
    for (unsigned s = 0; s < j; ++s) {
      const unsigned d = sorted[s];
      if (r >= cumulative_[d] - weights_[d]) r += weights_[d];
    }
    unsigned i =
        unsigned(std::upper_bound(cumulative_.begin(), cumulative_.end(), r) - cumulative_.begin());
    if (i >= n) i = n - 1;
    // Rounding can land on a drawn or weightless index (or weights too small to show in the
    // running sum can never be reached): take the next drawable one instead.
    while (weights_[i] == 0 || std::find(indices, indices + j, i) != indices + j) {
      i = (i + 1) % n;
    }
    indices[j] = i;
    drawn_weight += weights_[i];
  }
}

}  // namespace vision
