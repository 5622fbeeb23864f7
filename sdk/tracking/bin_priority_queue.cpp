/*
 * Keeps candidate bins in a multiset ordered by count. offer inserts an entry, then, once the size
 * exceeds min_elements, drops the smallest entry whose target still meets its quota, looking only
 * at the size minus min_elements smallest entries. largest_first reads the set back in reverse.
 */
#include "sdk/tracking/bin_priority_queue.h"

namespace slam {

BinPriorityQueue::BinPriorityQueue(int min_elements, int min_elements_per_target, int target_count)
    : min_elements_(min_elements),
      min_elements_per_target_(min_elements_per_target),
      per_target_(static_cast<std::size_t>(target_count), 0) {}

void BinPriorityQueue::offer(int target, int level, int bin, int count) {
  // An entry is rejected early only when its count is below the current floor and its target
  // already has its quota.
  if (count < smallest_ && per_target_[target] >= min_elements_per_target_) return;
  entries_.insert(Entry{target, level, bin, count});
  ++per_target_[target];
  const long total = static_cast<long>(entries_.size());
  if (total > min_elements_) {
    long walk = total - min_elements_;
    // If every entry in that window belongs to a target below its quota, nothing is erased, and
    // the queue stays above min_elements.
    for (auto it = entries_.begin(); it != entries_.end() && walk > 0; ++it, --walk) {
      if (per_target_[it->target] >= min_elements_per_target_) {
        --per_target_[it->target];
        entries_.erase(it);
        break;
      }
    }
    // smallest_ is refreshed only once the queue has passed min_elements. Until then it stays 0,
    // so the early reject in offer cannot fire.
    smallest_ = entries_.empty() ? 0 : entries_.begin()->count;
  }
}

std::vector<BinPriorityQueue::Entry> BinPriorityQueue::largest_first() const {
  return std::vector<Entry>(entries_.rbegin(), entries_.rend());
}

}  // namespace slam
