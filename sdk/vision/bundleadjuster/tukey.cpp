#include "sdk/vision/bundleadjuster/tukey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bundleadjuster {
namespace {

// The element at rank k of the ascending order, found by a radix selection on the bit patterns,
// which order like the values for finite non-negative doubles: the exponent and then the top
// 11 bits of the mantissa narrow the candidates to one bucket, which a comparison selection
// finishes. Any other value falls back
// to the comparison selection over all.
double select_rank(std::vector<double>& values, size_t k) {
  constexpr int kDigitBits = 11;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  for (const double value : values) {
    if (!(value >= 0.0) || !std::isfinite(value)) {
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k),
                       values.end());
      return values[k];
    }
  }
  auto bits_of = [](double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  };
  size_t size = values.size();
  for (const int shift : {52, 52 - kDigitBits}) {
    size_t count[kBuckets] = {};
    for (size_t i = 0; i < size; ++i) ++count[(bits_of(values[i]) >> shift) & (kBuckets - 1)];
    size_t bucket = 0;
    while (k >= count[bucket]) k -= count[bucket++];
    // Keep only the bucket's values, in front (without a branch: membership is unpredictable).
    size_t kept = 0;
    for (size_t i = 0; i < size; ++i) {
      values[kept] = values[i];
      kept += ((bits_of(values[i]) >> shift) & (kBuckets - 1)) == bucket;
    }
    size = kept;
  }
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k),
                   values.begin() + static_cast<std::ptrdiff_t>(size));
  return values[k];
}

}  // namespace

double tukey_sigma(std::vector<double> squared_errors) {
  if (squared_errors.empty()) return 0.0;
  const auto n = static_cast<long long>(squared_errors.size());
  const double median = select_rank(squared_errors, static_cast<size_t>(n / 2));
  const double spare = static_cast<double>(std::max(2 * n - 6, 1LL));
  return 1.4826 * (1.0 + 5.0 / spare) * std::sqrt(median) * 4.6851;
}

}  // namespace bundleadjuster
